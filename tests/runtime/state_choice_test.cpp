// tests/runtime/state_choice_test.cpp — a state machine's value kept as its text in the store.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "runtime/state.h"
#include "runtime/state_choice.h"

namespace {

enum class Light : uint8_t { Off, Red, Green, Count };
constexpr zv::StateChoice<Light> kLight{"sc.light", "", "red", "green"};

TEST(StateChoice, TheStoreHoldsEachValuesTextAndReadsItBack) {
  const std::pair<Light, const char*> cases[] = {{Light::Red, "red"}, {Light::Green, "green"}, {Light::Off, ""}};
  for (const auto& [value, text] : cases) {
    kLight.set(value);
    EXPECT_EQ(zv::state_get("sc.light"), text);
    EXPECT_EQ(kLight.get(), value) << text;
    EXPECT_EQ(kLight.text(value), text);
  }
  // What the store is given by its text (a test, an earlier run's script) reads as that value.
  zv::state_set("sc.light", "green");
  EXPECT_EQ(kLight.get(), Light::Green);
}

TEST(StateChoice, AnAbsentKeyAndATextOutsideTheTableReadAsTheFirstValue) {
  EXPECT_EQ(zv::StateChoice<Light>("sc.never", "", "red", "green").get(), Light::Off);
  for (const char* text : {"amber", "Red", "red ", "greenish"}) {
    zv::state_set("sc.light", text);
    EXPECT_EQ(kLight.get(), Light::Off) << text;
    EXPECT_EQ(zv::state_get("sc.light"), text);  // reading changes nothing
  }
  // A table whose first text isn't "" reads an absent key as its first value too.
  enum class Mode : uint8_t { View, Edit, Count };
  EXPECT_EQ(zv::StateChoice<Mode>("sc.mode", "View", "Edit").get(), Mode::View);
}

TEST(StateChoice, TheStampMovesOnEverySet) {
  kLight.set(Light::Red);
  const uint64_t before = kLight.stamp();
  kLight.set(Light::Red);
  EXPECT_NE(kLight.stamp(), before);
  EXPECT_EQ(kLight.stamp(), zv::state_stamp("sc.light"));
}

}  // namespace
