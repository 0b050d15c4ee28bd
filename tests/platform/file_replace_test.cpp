#include "platform/file_replace.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace lomarin::platform {
namespace {

namespace fs = std::filesystem;

using ::lomarin::testing::read_file;

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t m) : old_(::umask(m)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(ReplaceFile, CreatesAndReplacesWithExactBytes) {
  testing::TempDir dir;
  auto target = dir.path() / "out.txt";
  ASSERT_TRUE(replace_file(target, std::string("a\0b\n", 4), NewFileMode::Usual));
  EXPECT_EQ(read_file(target), std::string("a\0b\n", 4));
  ASSERT_TRUE(replace_file(target, "", NewFileMode::Usual));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.txt"});
}

TEST(ReplaceFile, PermissionsOfNewAndReplacedFiles) {
  ScopedUmask umask(022);
  testing::TempDir dir;
  auto fresh = dir.path() / "fresh.txt";
  ASSERT_TRUE(replace_file(fresh, "x", NewFileMode::Usual));
  EXPECT_EQ(mode_of(fresh), 0644u);

  auto kept = dir.path() / "kept.txt";
  write_file(kept, "old");
  fs::permissions(kept, static_cast<fs::perms>(0640), fs::perm_options::replace);
  ASSERT_TRUE(replace_file(kept, "new", NewFileMode::Usual));
  EXPECT_EQ(mode_of(kept), 0640u);

  // A file holding a secret is owner-only even when it replaces a wider one.
  auto secret = dir.path() / "secret.conf";
  write_file(secret, "old");
  fs::permissions(secret, static_cast<fs::perms>(0666), fs::perm_options::replace);
  ASSERT_TRUE(replace_file(secret, "key", NewFileMode::OwnerOnly));
  EXPECT_EQ(mode_of(secret), 0600u);
  auto fresh_secret = dir.path() / "fresh.conf";
  ASSERT_TRUE(replace_file(fresh_secret, "key", NewFileMode::OwnerOnly));
  EXPECT_EQ(mode_of(fresh_secret), 0600u);
}

TEST(ReplaceFile, RefusalsLeaveTheOldFileAndNoLeftovers) {
  testing::TempDir dir;
  auto readonly = dir.path() / "readonly.txt";
  write_file(readonly, "keep me");
  fs::permissions(readonly, static_cast<fs::perms>(0444), fs::perm_options::replace);
  auto folder = dir.path() / "folder.txt";
  fs::create_directory(folder);

  struct Case {
    fs::path target;
    int error;
  };
  const Case cases[] = {
      {readonly, EACCES},
      {folder, EISDIR},
      {dir.path() / "gone" / "x.txt", ENOENT},
  };
  for (const auto& c : cases) {
    auto r = replace_file(c.target, "new text", NewFileMode::Usual);
    ASSERT_FALSE(r) << c.target;
    EXPECT_EQ(r.error(), c.error) << c.target;
  }
  EXPECT_EQ(read_file(readonly), "keep me");
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"folder.txt", "readonly.txt"}));
}

TEST(ReplaceFile, WritesThroughASymbolicLink) {
  testing::TempDir dir;
  auto real = dir.path() / "real.txt";
  write_file(real, "old");
  auto link = dir.path() / "link.txt";
  fs::create_symlink(real, link);
  ASSERT_TRUE(replace_file(link, "new", NewFileMode::Usual));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(real), "new");
}

}  // namespace
}  // namespace lomarin::platform
