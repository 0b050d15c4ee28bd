#include "platform/host/render_environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lomarin::platform::host {
namespace {

constexpr const char* kUnset = "LOMARIN_TEST_DRAWING_UNSET";
constexpr const char* kChosen = "LOMARIN_TEST_DRAWING_CHOSEN";
constexpr const char* kEmpty = "LOMARIN_TEST_DRAWING_EMPTY";

constexpr std::pair<std::string_view, std::string_view> kSettings[] = {
    {kUnset, "ours"},
    {kChosen, "ours"},
    {kEmpty, "ours"},
};

class ScopedEnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv(kUnset);
    ::setenv(kChosen, "the user's", 1);
    ::setenv(kEmpty, "", 1);
  }
  void TearDown() override {
    ::unsetenv(kUnset);
    ::unsetenv(kChosen);
    ::unsetenv(kEmpty);
  }
  static std::string value_of(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string("=") + v : std::string("(unset)");
  }
};

// A variable the user set, even to nothing, keeps the user's value; only the unset
// one is set, and restoring removes that one alone.
TEST_F(ScopedEnvironmentTest, SetsWhatIsUnsetAndRemovesOnlyThat) {
  ScopedEnvironment env(kSettings);
  EXPECT_EQ(value_of(kUnset), "=ours");
  EXPECT_EQ(value_of(kChosen), "=the user's");
  EXPECT_EQ(value_of(kEmpty), "=");
  EXPECT_EQ(env.set_by_us(), std::vector<std::string>{kUnset});

  env.restore();
  EXPECT_EQ(value_of(kUnset), "(unset)");
  EXPECT_EQ(value_of(kChosen), "=the user's");
  EXPECT_EQ(value_of(kEmpty), "=");
  EXPECT_TRUE(env.set_by_us().empty());

  // Restoring again changes nothing, also a value set meanwhile by someone else.
  ::setenv(kUnset, "later", 1);
  env.restore();
  EXPECT_EQ(value_of(kUnset), "=later");
}

TEST_F(ScopedEnvironmentTest, WhatItSetGoesWithIt) {
  {
    ScopedEnvironment env(kSettings);
    ASSERT_EQ(value_of(kUnset), "=ours");
  }
  EXPECT_EQ(value_of(kUnset), "(unset)");
  EXPECT_EQ(value_of(kChosen), "=the user's");
}

}  // namespace
}  // namespace lomarin::platform::host
