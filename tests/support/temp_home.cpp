#include "support/temp_home.hpp"

#include <cstdlib>
#include <stdexcept>

namespace lomarin::testing {
namespace {
constexpr const char* kVars[4] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"};
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "lomarin-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) std::abort();
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

IsolatedHome::IsolatedHome() {
  const auto& base = dir_.path();
  const std::filesystem::path values[4] = {base, base / "data", base / "config", base / "runtime"};
  for (int i = 0; i < 4; ++i) {
    if (const char* old = std::getenv(kVars[i])) {
      had_[i] = true;
      saved_[i] = old;
    }
    std::filesystem::create_directories(values[i]);
    setenv(kVars[i], values[i].c_str(), 1);
  }
  std::filesystem::permissions(values[3], std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
}

IsolatedHome::~IsolatedHome() {
  for (int i = 0; i < 4; ++i) {
    if (had_[i]) {
      setenv(kVars[i], saved_[i].c_str(), 1);
    } else {
      unsetenv(kVars[i]);
    }
  }
}

}  // namespace lomarin::testing
