// Shared test entry: every test binary runs with its own temporary HOME and XDG
// folders so that no test touches the real ones.
#include <gtest/gtest.h>

#include "support/temp_home.hpp"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  lomarin::testing::IsolatedHome home;
  return RUN_ALL_TESTS();
}
