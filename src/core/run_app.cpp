#include "core/run_app.hpp"

#include <cstdio>

namespace lomarin {

// Replaced by the desktop host's start-up once the window exists.
int run_app(int, char**) {
  std::fputs("lomarin: the desktop host is not built yet\n", stderr);
  return 1;
}

}  // namespace lomarin
