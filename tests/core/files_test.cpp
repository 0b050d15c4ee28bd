#include "core/files.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace lomarin {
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
  ASSERT_TRUE(replace_file(target, std::string("a\0b\n", 4), NewFileMode::Usual, TargetLink::Follow));
  EXPECT_EQ(read_file(target), std::string("a\0b\n", 4));
  ASSERT_TRUE(replace_file(target, "", NewFileMode::Usual, TargetLink::Follow));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.txt"});
}

TEST(ReplaceFile, PermissionsOfNewAndReplacedFiles) {
  ScopedUmask umask(022);
  testing::TempDir dir;
  auto fresh = dir.path() / "fresh.txt";
  ASSERT_TRUE(replace_file(fresh, "x", NewFileMode::Usual, TargetLink::Follow));
  EXPECT_EQ(mode_of(fresh), 0644u);

  auto kept = dir.path() / "kept.txt";
  write_file(kept, "old");
  fs::permissions(kept, static_cast<fs::perms>(0640), fs::perm_options::replace);
  ASSERT_TRUE(replace_file(kept, "new", NewFileMode::Usual, TargetLink::Follow));
  EXPECT_EQ(mode_of(kept), 0640u);

  // A file holding a secret is owner-only even when it replaces a wider one.
  auto secret = dir.path() / "secret.conf";
  write_file(secret, "old");
  fs::permissions(secret, static_cast<fs::perms>(0666), fs::perm_options::replace);
  ASSERT_TRUE(replace_file(secret, "key", NewFileMode::OwnerOnly, TargetLink::Follow));
  EXPECT_EQ(mode_of(secret), 0600u);
  auto fresh_secret = dir.path() / "fresh.conf";
  ASSERT_TRUE(replace_file(fresh_secret, "key", NewFileMode::OwnerOnly, TargetLink::Follow));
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
    auto r = replace_file(c.target, "new text", NewFileMode::Usual, TargetLink::Follow);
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
  ASSERT_TRUE(replace_file(link, "new", NewFileMode::Usual, TargetLink::Follow));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(real), "new");
}

TEST(ReplaceFile, AProgramFileNeverFollowsALinkAtItsName) {
  testing::TempDir dir;
  auto others = dir.path() / "someone-elses.txt";
  write_file(others, "theirs");
  auto link = dir.path() / "icon.png";
  fs::create_symlink(others, link);
  ASSERT_TRUE(replace_file(link, "ours", NewFileMode::OwnerOnly, TargetLink::Replace));
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(read_file(link), "ours");
  EXPECT_EQ(read_file(others), "theirs");
  EXPECT_EQ(mode_of(link), 0600u);

  // A dangling link is not followed either.
  auto dangling = dir.path() / "settings.json";
  fs::create_symlink(dir.path() / "nowhere" / "x", dangling);
  ASSERT_TRUE(replace_file(dangling, "{}", NewFileMode::Usual, TargetLink::Replace));
  EXPECT_FALSE(fs::is_symlink(dangling));
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
}

// Watches a folder and records the permission bits of every file the moment it
// appears, while replace_file is still writing it.
TEST(ReplaceFile, TheTemporaryFileIsPrivateFromItsFirstByte) {
  ScopedUmask umask(022);
  testing::TempDir dir;
  const std::string big(32u << 20, 'x');  // long enough to watch the file being written
  int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, dir.path().c_str(), IN_CREATE), 0);

  std::vector<mode_t> seen;
  for (int round = 0; round < 20 && seen.size() < 3; ++round) {
    std::atomic<bool> done{false};
    std::thread writer([&] {
      EXPECT_TRUE(replace_file(dir.path() / "export.json", big, NewFileMode::Usual, TargetLink::Follow));
      done = true;
    });
    alignas(inotify_event) char buffer[4096];
    ssize_t n = ::read(watch, buffer, sizeof buffer);
    for (char* p = buffer; n > 0 && p < buffer + n;) {
      auto* event = reinterpret_cast<inotify_event*>(p);
      if (event->len > 0) {
        struct stat st {};
        if (::stat((dir.path() / event->name).c_str(), &st) == 0 && !done) seen.push_back(st.st_mode & 07777);
      }
      p += sizeof(inotify_event) + event->len;
    }
    writer.join();
  }
  ::close(watch);
  ASSERT_FALSE(seen.empty()) << "the temporary file was never seen";
  for (mode_t m : seen) EXPECT_EQ(m, 0600u);
  EXPECT_EQ(mode_of(dir.path() / "export.json"), 0644u) << "the finished file has the usual mode";
}

}  // namespace
}  // namespace lomarin
