#include "core/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/files.hpp"
#include "support/temp_home.hpp"

// Every umask(2) call of this test program goes through here and is counted, so
// that a test can tell whether the code under test changed the mask.
namespace {
std::atomic<int> g_umask_calls{0};
}  // namespace
extern "C" mode_t umask(mode_t mask) noexcept {
  g_umask_calls.fetch_add(1);
  return static_cast<mode_t>(::syscall(SYS_umask, mask));
}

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

TEST(ReplaceFile, TheLastCheckSeesTheFileAboutToBeReplacedAndMayRefuseIt) {
  testing::TempDir dir;
  auto real = dir.path() / "real.txt";
  write_file(real, "old");
  auto link = dir.path() / "link.txt";
  fs::create_symlink(real, link);
  fs::path asked;
  auto refused = replace_file(link, "new", NewFileMode::Usual, TargetLink::Follow, [&](const fs::path& target) {
    asked = target;
    return false;
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ECANCELED);
  EXPECT_TRUE(fs::equivalent(asked, real));  // the link followed
  EXPECT_EQ(read_file(real), "old");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"link.txt", "real.txt"}));  // no temporary left
  ASSERT_TRUE(replace_file(link, "new", NewFileMode::Usual, TargetLink::Follow, [](const fs::path&) { return true; }));
  EXPECT_EQ(read_file(real), "new");
}

// Someone else's uid for files and links the tests give away; only possible with
// the right to change owners (as root), else the test is skipped.
constexpr uid_t kOtherUid = 65534;

bool give_to_other(const fs::path& p) {
  return ::lchown(p.c_str(), kOtherUid, kOtherUid) == 0;
}

// A save through a link in a sticky folder anyone may write to (such as /tmp): the
// kernel would refuse to follow a link planted there by another user, and so does
// the program, which reads the link itself. Every link on the way counts.
TEST(ReplaceFile, ALinkPlantedInASharedStickyFolderIsNotFollowed) {
  if (::geteuid() == kOtherUid) GTEST_SKIP() << "the tests' other user is this one";
  testing::TempDir dir;
  const fs::path theirs = dir.path() / "theirs";  // another user's folder, open to all
  fs::create_directory(theirs);
  ASSERT_EQ(::chmod(theirs.c_str(), 0777), 0);
  if (!give_to_other(theirs)) GTEST_SKIP() << "cannot give a folder to another user here";
  const fs::path their_file = theirs / "stolen.json";
  write_file(their_file, "theirs");
  ASSERT_EQ(::chmod(their_file.c_str(), 0666), 0);
  ASSERT_TRUE(give_to_other(their_file));

  struct Case {
    const char* name;
    mode_t folder_mode;
    bool folder_theirs;
    std::vector<bool> links_theirs;  // the chain of links from the saved name on
    bool followed;
  };
  const Case cases[] = {
      {"another user's link in /tmp-like folder", 01777, false, {true}, false},
      {"our link there", 01777, false, {false}, true},
      {"our link to another user's link there", 01777, false, {false, true}, false},
      {"the folder owner's link", 01777, true, {true}, true},
      {"another user's link in a sticky folder only we may write to", 01755, false, {true}, true},
      {"another user's link in a world-writable folder without the sticky bit", 0777, false, {true}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(their_file, "theirs");
    ASSERT_EQ(::chmod(their_file.c_str(), 0666), 0);
    ASSERT_TRUE(give_to_other(their_file));
    testing::TempDir base;
    const fs::path shared = base.path() / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), c.folder_mode), 0);
    if (c.folder_theirs) {
      ASSERT_TRUE(give_to_other(shared));
    }
    // The chain: export.json -> hop1 -> ... -> their file.
    fs::path next = their_file;
    for (std::size_t i = c.links_theirs.size(); i-- > 0;) {
      const fs::path link = shared / (i == 0 ? std::string("export.json") : "hop" + std::to_string(i));
      fs::create_symlink(next, link);
      if (c.links_theirs[i]) {
        ASSERT_TRUE(give_to_other(link));
      }
      next = link;
    }

    auto r = replace_file(shared / "export.json", "our export", NewFileMode::Usual, TargetLink::Follow);
    if (c.followed) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(read_file(their_file), "our export");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), EACCES);
      EXPECT_EQ(read_file(their_file), "theirs");
      EXPECT_TRUE(fs::is_symlink(shared / "export.json"));
    }
    EXPECT_EQ(names_in(theirs), std::vector<std::string>{"stolen.json"}) << "a temporary file was left there";
  }
}

// A file of someone else's lends its permission bits to nothing we write: our
// export replacing it is ours alone, whatever its bits were.
TEST(ReplaceFile, AnotherUsersFileLendsNoPermissions) {
  ScopedUmask umask(022);
  if (::geteuid() == kOtherUid) GTEST_SKIP() << "the tests' other user is this one";
  testing::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const fs::path target = dir.path() / "export.json";
  write_file(target, "theirs");
  ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
  if (!give_to_other(target)) GTEST_SKIP() << "cannot give a file to another user here";
  const fs::path link = dir.path() / "link.json";
  fs::create_symlink(target, link);

  for (const auto& name : {target, link}) {
    SCOPED_TRACE(name.filename().string());
    write_file(target, "theirs");
    ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
    ASSERT_TRUE(give_to_other(target));
    ASSERT_TRUE(replace_file(name, "our export", NewFileMode::Usual, TargetLink::Follow));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(read_file(target), "our export");
  }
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

TEST(UsualNewFileMode, ReadsTheMaskWithoutChangingIt) {
  for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}, mode_t{0}}) {
    ScopedUmask scoped(mask);
    const int calls = g_umask_calls.load();
    EXPECT_EQ(usual_new_file_mode(), 0666 & ~mask) << std::oct << mask;
    EXPECT_EQ(g_umask_calls.load(), calls) << "the process's umask was set to read it";
  }
}

TEST(UsualNewFileMode, TheStatusLineAndWhatIsNotOne) {
  struct Case {
    std::string text;
    std::optional<mode_t> mask;
  };
  const Case cases[] = {
      {"Name:\tx\nUmask:\t0022\nState:\tR\n", mode_t{022}},
      {"Name:\tx\nUmask:\t0077\n", mode_t{077}},
      {"Name:\tx\nUmask:\t0000", mode_t{0}},
      {"Name:\tx\nState:\tR\n", std::nullopt},
      {"Name:\tx\nUmask:\t\n", std::nullopt},
      {"Name:\tx\nUmask:\t0028\n", std::nullopt},
      {"Name:\tx\nUmask:\t000022\n", std::nullopt},
      {"Name:\tUmask:\t0022\n", std::nullopt},  // not at the start of a line
  };
  for (const auto& c : cases) EXPECT_EQ(umask_from_status(c.text), c.mask) << c.text;
}

TEST(ReadFileBounded, RegularFilesUpToTheLimitAndNothingElse) {
  testing::TempDir dir;
  write_file(dir.path() / "exact", std::string(100, 'x'));
  write_file(dir.path() / "over", std::string(101, 'x'));
  write_file(dir.path() / "empty", "");
  fs::create_symlink(dir.path() / "exact", dir.path() / "link");
  fs::create_directory(dir.path() / "folder");
  struct Case {
    std::string name;
    std::optional<std::size_t> size;  // none: refused with `error`
    int error = 0;
  };
  const Case cases[] = {
      {"exact", 100}, {"empty", 0}, {"link", 100}, {"over", std::nullopt, EFBIG},
      {"folder", std::nullopt, EINVAL}, {"missing", std::nullopt, ENOENT},
  };
  for (const auto& c : cases) {
    auto read = read_file_bounded(dir.path() / c.name, 100);
    if (c.size) {
      ASSERT_TRUE(read) << c.name;
      EXPECT_EQ(read->size(), *c.size) << c.name;
    } else {
      ASSERT_FALSE(read) << c.name;
      EXPECT_EQ(read.error(), c.error) << c.name;
    }
  }
}

TEST(ReadFileBounded, APipeIsRefusedWithoutWaitingForAWriter) {
  testing::TempDir dir;
  std::optional<Result<std::string, int>> read;
  EXPECT_TRUE(testing::returns_despite_fifo(dir.path() / "settings.json", [&] {
    read = read_file_bounded(dir.path() / "settings.json", 1024);
  }));
  ASSERT_TRUE(read.has_value());
  ASSERT_FALSE(*read);
  EXPECT_EQ(read->error(), EINVAL);
}

// Sets a file's modification time `age` in the past.
void age_file(const fs::path& path, std::chrono::seconds age) {
  const auto when = std::chrono::system_clock::now() - age;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  const timespec times[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(ReplaceFile, RemovesTheTargetsTemporaryFilesLeftByACrash) {
  testing::TempDir dir;
  const auto target = dir.path() / "settings.json";
  using namespace std::chrono_literals;
  // What a process that died while writing leaves, and what looks like it.
  const std::vector<std::pair<std::string, std::chrono::seconds>> files = {
      {".settings.json.0a1b2c3d.tmp", 2h},   // ours, old: goes
      {".settings.json.99999999.tmp", 25h},  // ours, old: goes
      {".settings.json.4e5f6a7b.tmp", 1s},   // a write in progress: stays
      {".settings.json.0A1B2C3D.tmp", 2h},   // not our pattern: stays
      {".settings.json.0a1b2c.tmp", 2h},     // not our pattern: stays
      {".mail.json.0a1b2c3d.tmp", 2h},       // another file's: stays
      {"settings.json.0a1b2c3d.tmp", 2h},    // not our pattern: stays
  };
  for (const auto& [name, age] : files) {
    write_file(dir.path() / name, "left");
    age_file(dir.path() / name, age);
  }
  // A link with our name is not a file of ours, nor is what it points to.
  write_file(dir.path() / "elsewhere", "theirs");
  fs::create_symlink(dir.path() / "elsewhere", dir.path() / ".settings.json.deadbeef.tmp");
  age_file(dir.path() / ".settings.json.deadbeef.tmp", 2h);

  ASSERT_TRUE(replace_file(target, "{}", NewFileMode::Usual, TargetLink::Replace));
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{".mail.json.0a1b2c3d.tmp", ".settings.json.0A1B2C3D.tmp",
                                      ".settings.json.0a1b2c.tmp", ".settings.json.4e5f6a7b.tmp",
                                      ".settings.json.deadbeef.tmp", "elsewhere", "settings.json",
                                      "settings.json.0a1b2c3d.tmp"}));
  EXPECT_EQ(read_file(dir.path() / "elsewhere"), "theirs");
}

// Whether another process finds the lock of `target` held: util-linux's flock(1)
// tries the lock file without waiting.
bool held_for_another_process(const fs::path& target) {
  const std::string command = "flock -n -E 7 '" + lock_file_of(target).string() + "' true";
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status)) << command;
  EXPECT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 7) << command;
  return WIFEXITED(status) && WEXITSTATUS(status) == 7;
}

TEST(FileLock, OneHolderAtATimeInThisProcessAndOthers) {
  testing::TempDir dir;
  const auto target = dir.path() / "mail.json";
  {
    auto first = lock_beside(target, std::chrono::seconds(10));
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(mode_of(dir.path() / "mail.json.lock"), 0600u);
    EXPECT_TRUE(held_for_another_process(target));
    int busy = 0;
    auto second = lock_beside(target, std::chrono::milliseconds(30), [&] { ++busy; });
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), ETIMEDOUT);
    EXPECT_EQ(busy, 1);
  }
  EXPECT_FALSE(held_for_another_process(target));
  int busy = 0;
  auto again = lock_beside(target, std::chrono::milliseconds(0), [&] { ++busy; });
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(busy, 0);
  // The lock file stays, empty; the target is not created.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"mail.json.lock"});
  EXPECT_EQ(fs::file_size(dir.path() / "mail.json.lock"), 0u);
}

TEST(FileLock, AWaiterTakesItWhenTheHolderLetsGo) {
  testing::TempDir dir;
  const auto target = dir.path() / "mail.json";
  std::optional<FileLock> held;
  {
    auto first = lock_beside(target, std::chrono::seconds(10));
    ASSERT_TRUE(first) << first.error();
    held.emplace(std::move(*first));
  }
  std::atomic<bool> waiting{false};
  std::optional<Result<FileLock, int>> got;
  std::thread waiter([&] { got.emplace(lock_beside(target, std::chrono::seconds(30), [&] { waiting = true; })); });
  while (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  held.reset();
  waiter.join();
  ASSERT_TRUE(got && *got) << (got ? got->error() : 0);
  EXPECT_TRUE(held_for_another_process(target));
}

TEST(FileLock, WhatIsRefused) {
  testing::TempDir dir;
  auto missing = lock_beside(dir.path() / "no-folder" / "mail.json", std::chrono::seconds(1));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ENOENT);
  EXPECT_FALSE(fs::exists(dir.path() / "no-folder"));
  // A link at the lock file's name is not followed, nor is what it points to created.
  fs::create_symlink(dir.path() / "elsewhere", dir.path() / "linked.lock");
  auto linked = lock_beside(dir.path() / "linked", std::chrono::seconds(1));
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), ELOOP);
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
  fs::create_directory(dir.path() / "folder.lock");
  auto folder = lock_beside(dir.path() / "folder", std::chrono::seconds(1));
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), EISDIR);
}

}  // namespace
}  // namespace lomarin
