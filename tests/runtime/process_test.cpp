// tests/runtime/process_test.cpp — the URL launcher: xdg-open found in PATH and given the URL as
// its one argument, never as shell text; a leading "-" (an option to xdg-open) opens nothing.

#include "runtime/process.h"

#include <unistd.h>

#include "tests/runtime/os_test_support.h"

namespace zv {
namespace {

using namespace std::chrono_literals;

TEST(OpenUrl, PassesTheAddressAsOneArgument) {
  test::TempFolder tmp;
  const std::string opened = tmp / "opened";
  test::spit(tmp / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$ZV_OPENED.part\"; /bin/mv \"$ZV_OPENED.part\" \"$ZV_OPENED\"\n");
  ::chmod((tmp / "xdg-open").c_str(), 0700);
  test::ScopedEnv path("PATH", "relative/bin:" + tmp.path());
  test::ScopedEnv record("ZV_OPENED", opened);
  EXPECT_EQ(find_in_path("xdg-open"), tmp / "xdg-open");

  open_url("-x");  // would be read as an option
  const std::string url = "https://example.test/a b?q='1'&r=$(touch " + (tmp / "owned") + ");x";
  open_url(url);
  EXPECT_TRUE(test::eventually([&] { return ::access(opened.c_str(), F_OK) == 0; }, test::kWaitLimit,
                               "the opener to record its arguments"));
  EXPECT_EQ(test::slurp(opened), "1\n" + url + "\n");
  EXPECT_NE(::access((tmp / "owned").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace zv
