#include "platform/executables.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/resources.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace lomarin::platform {
namespace {

namespace fs = std::filesystem;

void write_script(const fs::path& p, const std::string& body, fs::perms perms = static_cast<fs::perms>(0755)) {
  fs::create_directories(p.parent_path());
  {
    std::ofstream out(p);
    out << body;
  }
  fs::permissions(p, perms, fs::perm_options::replace);
}

// Waits until `p` holds a complete record (the script writes "end" last).
std::string wait_for_record(const fs::path& p) {
  for (int i = 0; i < 1000; ++i) {
    std::ifstream in(p);
    std::ostringstream s;
    s << in.rdbuf();
    if (s.str().find("end\n") != std::string::npos) return s.str();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

TEST(FindOnPath, FirstExecutableInPathOrderWins) {
  testing::TempDir dir;
  auto a = dir.path() / "a";
  auto b = dir.path() / "b";
  auto c = dir.path() / "c";
  write_script(a / "tool", "#!/bin/sh\n", static_cast<fs::perms>(0644));  // not executable
  fs::create_directories(b / "tool");                                      // a folder
  write_script(c / "tool", "#!/bin/sh\n");
  write_script(dir.path() / "rel" / "tool", "#!/bin/sh\n");

  testing::ScopedEnv path("PATH", "rel::" + a.string() + ":" + b.string() + ":" + c.string());
  auto found = find_on_path("tool");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, c / "tool");
  EXPECT_FALSE(find_on_path("other"));
  EXPECT_FALSE(find_on_path("../c/tool"));
}

TEST(FindOnPath, NothingWithoutPath) {
  testing::ScopedEnv path("PATH", std::nullopt);
  EXPECT_FALSE(find_on_path("sh"));
}

TEST(SpawnDetached, PassesExactlyOneArgumentWithoutAShell) {
  testing::TempDir dir;
  auto record = dir.path() / "record";
  auto exe = dir.path() / "fake browser";
  write_script(exe, "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"[$a]\"; done; echo end; } > '" +
                        record.string() + "'\n");
  // Shell metacharacters in the argument must arrive untouched.
  ASSERT_TRUE(spawn_detached(exe, "x://a b;$(echo no)|*"));
  EXPECT_EQ(wait_for_record(record), "1\n[x://a b;$(echo no)|*]\nend\n");
}

TEST(SpawnDetached, ReportsAProgramThatCannotStart) {
  testing::TempDir dir;
  auto broken = dir.path() / "broken";
  write_script(broken, "#!/nonexistent/interpreter\n");
  EXPECT_FALSE(spawn_detached(broken, "x"));
  EXPECT_FALSE(spawn_detached(dir.path() / "missing", "x"));
}

TEST(ResourceDir, InstalledLayoutAndBuildTree) {
  testing::TempDir dir;
  auto prefix = dir.path() / "usr";
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "share" / "lomarin");
  EXPECT_EQ(resource_dir_for(prefix / "bin"), prefix / "share" / "lomarin");

  auto bare = dir.path() / "opt";
  fs::create_directories(bare / "bin");
  EXPECT_EQ(resource_dir_for(bare / "bin"), bare / "bin");

  auto build = dir.path() / "build" / "src";
  fs::create_directories(build);
  EXPECT_EQ(resource_dir_for(build), build);

  auto own = executable_dir();
  ASSERT_TRUE(own);
  EXPECT_TRUE(fs::exists(*own / "test_platform"));
}

}  // namespace
}  // namespace lomarin::platform
