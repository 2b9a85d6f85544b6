// Tests of the application icon slot and the sign-in listener slot.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstring>
#include <utility>

#include "runtime/icon.h"
#include "runtime/signin_slot.h"

namespace zv {
namespace {

TEST(AppIcon, FirstStoreWinsAndTheEmbeddedIconIsA256SquareRgbaPng) {
  // One process-wide slot: the order of these steps is the test. Only a process's first run
  // finds it empty.
  static bool first_run = true;
  if (std::exchange(first_run, false)) {
    EXPECT_FALSE(app_icon_bytes().has_value());
  }
  app_icon();
  const auto first = app_icon_bytes();
  ASSERT_TRUE(first.has_value());
  static const unsigned char other[] = {1, 2, 3};
  EXPECT_FALSE(app_icon_store(other));
  app_icon();
  EXPECT_EQ(app_icon_bytes()->data(), first->data());

  // PNG signature, then IHDR: width, height, bit depth 8, colour type 6 (RGB with alpha).
  const std::span<const unsigned char> png = *first;
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
  auto be32 = [&](size_t at) { return uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 | png[at + 3]; };
  EXPECT_EQ(be32(16), 256u);
  EXPECT_EQ(be32(20), 256u);
  EXPECT_EQ(png[24], 8);
  EXPECT_EQ(png[25], 6);
}

bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(SigninListenerSlot, PutReplacesAndClosesTheOlderListenerTakeEmptiesTheSlot) {
  EXPECT_FALSE(signin_listener_open());
  EXPECT_EQ(signin_listener_take(), -1);

  const int first = socket(AF_INET, SOCK_STREAM, 0);
  const int second = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  signin_listener_put(first);
  EXPECT_TRUE(signin_listener_open());
  signin_listener_put(second);
  EXPECT_FALSE(is_open(first));
  EXPECT_TRUE(signin_listener_open());

  EXPECT_EQ(signin_listener_take(), second);
  EXPECT_FALSE(signin_listener_open());
  EXPECT_TRUE(is_open(second));
  signin_listener_put(second);
  signin_listener_close();
  EXPECT_FALSE(signin_listener_open());
  EXPECT_FALSE(is_open(second));
}

}  // namespace
}  // namespace zv
