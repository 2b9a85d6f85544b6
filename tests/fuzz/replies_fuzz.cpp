// The main screen's reply handlers on any reply body: the first byte picks the handler and the
// status, the rest is the reply filed in the job table as that job's output. A reply must never
// raise a runtime error (here a throw, which ends the run).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "runtime/jobs.h"
#include "runtime/state.h"
#include "runtime/text.h"
#include "studio/main.h"
#include "studio/publish.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/temp_home.h"
#include "window/toasts.h"

namespace {

const zv::test::TempHome* g_home = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The space list makes folders for new spaces: in a home of this run's own, removed at exit.
  static const zv::test::TempHome home;
  g_home = &home;
  zv::fuzz::let_runtime_errors_throw();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t pick = data[0];
  const std::string_view reply(reinterpret_cast<const char*>(data) + 1, size - 1);
  const int64_t status = (pick & 0x10) ? 200 : (pick & 0x20) ? 0 : 503;
  switch (pick % 4) {
    case 0:
      zv::file_finished_job("adv", status, reply);
      zv::state_set("adv.phase", "asking");
      zv::poll_advances();
      break;
    case 1:
      zv::file_finished_job("ver", status, reply);
      zv::state_set("ver.seen", "");
      zv::poll_version();
      break;
    case 2:
      zv::file_finished_job("pubcheck", status, reply);
      zv::state_set("pub.phase", "checking");
      zv::poll_publish_check();
      break;
    default:
      zv::file_finished_job("spl", status, reply);
      zv::state_set("spl.phase", "asking");
      zv::poll_space_list();
      std::error_code ignored;
      std::filesystem::remove_all(std::filesystem::path(g_home->path()) / "Desktop", ignored);  // every listed space is new again
      break;
  }
  zv::prune_toasts(zv::unix_time() + 3600);
  return 0;
}
