/*
 * Tests the save_text command with a fake SaveDialog stored in AppState. The command asks the
 * dialog with a suggested name and one filter chosen by kind, then waits for its callback. It
 * writes the contents to the chosen path and replies that path as display text, logging only the
 * kind. Covers cancelling, failure cases (read-only target, missing folder, another user's link, a
 * dropped callback, no dialog at all), file modes, argument errors, and open dialogs holding no
 * pool thread. It also tests how non-UTF-8 path bytes are shown.
 */
#include "desktop/save_text.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>


#include <future>
#include <thread>
#include <tuple>

#include "app/app_state.hpp"
#include "app/command_table.hpp"
#include "core/runtime.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/recording_responder.hpp"
#include "support/temp_home.hpp"

namespace lomarin {
namespace {

namespace fs = std::filesystem;

// Answers every request with one path (or a cancel) at once, or holds the
// answers until release(), or drops them unsent.
class FakeSaveDialog : public SaveDialog {
 public:
  // Answer calls back at once with answer_, where nullopt is a cancel. Hold keeps each callback
  // until release. Drop discards the callback without ever calling it.
  enum class Mode { Answer, Hold, Drop };
  explicit FakeSaveDialog(std::optional<fs::path> answer, Mode mode = Mode::Answer)
      : answer_(std::move(answer)), mode_(mode) {}
  // Every request is recorded under the lock. The immediate callback runs only after the lock is
  // released, so code it triggers never runs while mutex_ is held.
  void ask(const SaveDialogRequest& request, Done done) override {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      if (mode_ == Mode::Hold) {
        held_.push_back(std::move(done));
        return;
      }
    }
    if (mode_ == Mode::Answer) done(answer_);
  }
  std::vector<SaveDialogRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Answers every held dialog with `path` followed by its number.
  void release(const fs::path& folder) {
    // The held callbacks are moved out under the lock and called outside it. The i-th held
    // request, in the order asked, is answered with folder/saved-i.txt.
    std::vector<Done> held;
    {
      std::lock_guard lock(mutex_);
      held.swap(held_);
    }
    for (std::size_t i = 0; i < held.size(); ++i) held[i](folder / ("saved-" + std::to_string(i) + ".txt"));
  }

 private:
  std::optional<fs::path> answer_;
  Mode mode_;
  mutable std::mutex mutex_;
  std::vector<SaveDialogRequest> requests_;
  std::vector<Done> held_;
};

using ::lomarin::testing::read_file;

class SaveTextTest : public ::testing::Test {
 protected:
  // Each call installs a new fake, so its request list starts empty.
  void use_dialog(std::optional<fs::path> answer, FakeSaveDialog::Mode mode = FakeSaveDialog::Mode::Answer) {
    dialog = std::make_shared<FakeSaveDialog>(std::move(answer), mode);
    state->save_dialog = dialog;
  }

  testing::Answer call(Json args) {
    auto responder = std::make_shared<testing::RecordingResponder>();
    EXPECT_TRUE(dispatcher.dispatch(Invocation{"save_text", std::move(args), "main", true, responder}));
    return responder->wait();
  }

  testing::TempDir dir;
  Runtime runtime{2, 2};
  AppDispatcher dispatcher{runtime};
  // The state gets the fixture's runtime before it is handed to the dispatcher.
  std::shared_ptr<AppState> state = [this] {
    auto s = std::make_shared<AppState>();
    s->runtime = &runtime;
    dispatcher.manage(s);
    return s;
  }();
  std::shared_ptr<FakeSaveDialog> dialog;
};

TEST_F(SaveTextTest, EachKindSuggestsItsNameAndOneFilter) {
  struct Case {
    const char* kind;
    const char* date;
    const char* name;
    const char* filter;
    const char* extension;
  };
  // The backup-codes name never includes the date, even an empty one, while the export name does.
  // The dialog cancels, so nothing is written.
  const Case cases[] = {
      {"backup-codes", "2025-01-31", "lomarin-backup-codes.txt", "Text", "txt"},
      {"backup-codes", "", "lomarin-backup-codes.txt", "Text", "txt"},
      {"data-export", "2025-01-31", "lomarin-data-2025-01-31.json", "JSON", "json"},
  };
  for (const auto& c : cases) {
    use_dialog(std::nullopt);
    auto r = call(Json{{"kind", c.kind}, {"contents", "x"}, {"date", c.date}});
    ASSERT_TRUE(r.ok) << c.kind;
    auto requests = dialog->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].default_name, c.name);
    ASSERT_EQ(requests[0].filters.size(), 1u);
    EXPECT_EQ(requests[0].filters[0].name, c.filter);
    EXPECT_EQ(requests[0].filters[0].extensions, std::vector<std::string>{c.extension});
  }
}

TEST_F(SaveTextTest, SavingWritesTheBytesAndLogsOnlyTheKind) {
  auto target = dir.path() / "codes.txt";
  use_dialog(target);
  testing::LogCapture logs;
  // The contents include non-ASCII text, and the file must hold exactly these bytes.
  const std::string contents = "ABCD-1234\nEFGH-5678\nünï\n";
  auto r = call(Json{{"kind", "backup-codes"}, {"contents", contents}, {"date", "2025-01-31"}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, target.string());
  EXPECT_EQ(read_file(target), contents);

  auto events = logs.events_named("file.saved");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["level"], "INFO");
  EXPECT_EQ(events[0]["target"], "lomarin");
  EXPECT_EQ(events[0]["fields"], (Json{{"event", "file.saved"}, {"kind", "BackupCodes"}}));
  // No log line may contain the file name or any of the contents.
  for (const auto& line : logs.lines()) {
    EXPECT_EQ(line.find("codes.txt"), std::string::npos);
    EXPECT_EQ(line.find("ABCD"), std::string::npos);
  }
}

TEST_F(SaveTextTest, ReplacesAnExistingFileAndWritesEmptyContents) {
  auto target = dir.path() / "export.json";
  { std::ofstream(target) << "a much longer old export that must not survive"; }
  use_dialog(target);
  testing::LogCapture logs;
  auto r = call(Json{{"kind", "data-export"}, {"contents", "{}"}, {"date", "2025-01-31"}});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(read_file(target), "{}");
  ASSERT_EQ(logs.events_named("file.saved").size(), 1u);
  EXPECT_EQ(logs.events_named("file.saved")[0]["fields"]["kind"], "DataExport");

  // Empty contents still produce an existing, zero-byte file.
  r = call(Json{{"kind", "data-export"}, {"contents", ""}, {"date", "2025-01-31"}});
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
}

// A cancel replies null, logs no line at all and leaves the folder empty.
TEST_F(SaveTextTest, CancellingRepliesNullWritesNothingAndLogsNothing) {
  use_dialog(std::nullopt);
  testing::LogCapture logs;
  auto r = call(Json{{"kind", "backup-codes"}, {"contents", "x"}, {"date", "d"}});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.text, "null");
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(SaveTextTest, ReadOnlyTargetFailsAndKeepsTheOldFile) {
  auto target = dir.path() / "codes.txt";
  { std::ofstream(target) << "old codes"; }
  // The 0444 target cannot be written, so the save fails as SAVE_FAILED and the old bytes stay.
  fs::permissions(target, static_cast<fs::perms>(0444), fs::perm_options::replace);
  use_dialog(target);
  testing::LogCapture logs;
  auto r = call(Json{{"kind", "backup-codes"}, {"contents", "new codes"}, {"date", "d"}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value, (Json{{"code", "SAVE_FAILED"}, {"retryable", false}}));
  EXPECT_EQ(read_file(target), "old codes");
  EXPECT_TRUE(logs.events_named("file.saved").empty());
  // Nothing but the old file in the folder: no temporary file left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// An export saved over a link another user planted in /tmp-like folder: refused as
// the save's usual failure, and nothing lands in the folder the link points to.
TEST_F(SaveTextTest, ALinkPlantedByAnotherUserInASharedFolderIsRefused) {
  // A fixed other user id. The test needs to be running as a different user and allowed to lchown,
  // or it skips.
  constexpr uid_t kOther = 65534;
  if (::geteuid() == kOther) GTEST_SKIP() << "the test's other user is this one";
  const fs::path shared = dir.path() / "tmp";
  const fs::path theirs = dir.path() / "theirs";
  fs::create_directory(shared);
  fs::create_directory(theirs);
  // The shared folder is world-writable with the sticky bit, and the link target's folder is
  // writable by all, so only the link's owner decides the outcome.
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(::chmod(theirs.c_str(), 0777), 0);
  const fs::path planted = shared / "lomarin-data-2026-01-31.json";
  fs::create_symlink(theirs / "collected.json", planted);
  if (::lchown(planted.c_str(), kOther, kOther) != 0 || ::lchown(theirs.c_str(), kOther, kOther) != 0) {
    GTEST_SKIP() << "cannot give a link to another user here";
  }
  use_dialog(planted);
  testing::LogCapture logs;
  auto r = call(Json{{"kind", "data-export"}, {"contents", "{\"email\":\"ana@example.org\"}"}, {"date", "2026-01-31"}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value, (Json{{"code", "SAVE_FAILED"}, {"retryable", false}}));
  // The save through the other user's link fails as SAVE_FAILED, and nothing is created in the
  // folder the link points to.
  EXPECT_TRUE(fs::is_empty(theirs));
  EXPECT_TRUE(logs.events_named("file.saved").empty());
}

// A chosen path whose parent folder does not exist is SAVE_FAILED.
TEST_F(SaveTextTest, MissingFolderFails) {
  use_dialog(dir.path() / "gone" / "codes.txt");
  auto r = call(Json{{"kind", "backup-codes"}, {"contents", "x"}, {"date", "d"}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value["code"], "SAVE_FAILED");
}

TEST_F(SaveTextTest, ADialogThatNeverAnswersIsInternal) {
  // A dialog that can never show (the host is going away) drops its answer.
  use_dialog(dir.path() / "codes.txt", FakeSaveDialog::Mode::Drop);
  // Even though done is never called, the command still answers, with INTERNAL. The dialog was
  // asked once and nothing was written.
  auto r = call(Json{{"kind", "backup-codes"}, {"contents", "x"}, {"date", "d"}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value["code"], "INTERNAL");
  EXPECT_EQ(dialog->requests().size(), 1u);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(SaveTextTest, OpenDialogsHoldNoPoolThread) {
  // More open dialogs than either pool has threads (two each here).
  use_dialog(std::nullopt, FakeSaveDialog::Mode::Hold);
  std::vector<std::shared_ptr<testing::RecordingResponder>> responders;
  // Six held dialogs, more than the two threads each pool has.
  for (int i = 0; i < 6; ++i) {
    responders.push_back(std::make_shared<testing::RecordingResponder>());
    ASSERT_TRUE(dispatcher.dispatch(Invocation{
        "save_text", Json{{"kind", "data-export"}, {"contents", "c"}, {"date", "d"}}, "main", true, responders.back()}));
  }
  while (dialog->requests().size() < 6) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Other work still runs on both pools while every dialog is open.
  for (auto* pool : {&runtime.tasks(), &runtime.blocking()}) {
    std::promise<void> ran;
    auto future = ran.get_future();
    // The posted task can only run within the time limit if the waiting dialogs leave a pool
    // thread free.
    pool->post([&ran] { ran.set_value(); });
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "a pool is held by the dialogs";
  }
  // Releasing answers the held dialogs as saved-0.txt through saved-5.txt, and each save must then
  // succeed.
  dialog->release(dir.path());
  for (auto& r : responders) EXPECT_TRUE(r->wait().ok);
  EXPECT_EQ(read_file(dir.path() / "saved-5.txt"), "c");
}

TEST_F(SaveTextTest, BackupCodesArePrivateAndAnExportHasTheUsualMode) {
  // A umask of 022 makes the export's expected 0644 certain. Backup codes must come out 0600 under
  // the same mask.
  const mode_t old_mask = ::umask(022);
  for (auto [kind, name, mode] : {std::tuple{"backup-codes", "codes.txt", 0600u},
                                  std::tuple{"data-export", "export.json", 0644u}}) {
    use_dialog(dir.path() / name);
    ASSERT_TRUE(call(Json{{"kind", kind}, {"contents", "secret"}, {"date", "d"}}).ok) << kind;
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode) << kind;
  }
  ::umask(old_mask);
}

// With no dialog set in the state, the command fails as INTERNAL.
TEST_F(SaveTextTest, NoDialogIsInternal) {
  auto r = call(Json{{"kind", "backup-codes"}, {"contents", "x"}, {"date", "d"}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value["code"], "INTERNAL");
}

TEST_F(SaveTextTest, BadArgumentsAreTextsAndShowNoDialog) {
  use_dialog(dir.path() / "codes.txt");
  // Kinds match case-sensitively, and an unknown kind, a missing kind, null contents or a missing
  // date are argument errors. Each is returned as text before any dialog is asked.
  const Json cases[] = {
      Json{{"kind", "Backup-Codes"}, {"contents", "x"}, {"date", "d"}},
      Json{{"kind", "picture"}, {"contents", "x"}, {"date", "d"}},
      Json{{"contents", "x"}, {"date", "d"}},
      Json{{"kind", "backup-codes"}, {"contents", nullptr}, {"date", "d"}},
      Json{{"kind", "backup-codes"}, {"contents", "x"}},
  };
  for (const auto& args : cases) {
    auto r = call(args);
    ASSERT_FALSE(r.ok) << args;
    EXPECT_TRUE(r.value.is_string()) << args;
    EXPECT_EQ(r.value.get<std::string>().rfind("invalid args `", 0), 0u) << r.value;
  }
  EXPECT_TRUE(dialog->requests().empty());
}

// Four saves dispatched together each produce their own dialog request, and all of them cancel.
TEST_F(SaveTextTest, ConcurrentSavesEachGetTheirOwnDialog) {
  use_dialog(std::nullopt);
  std::vector<std::shared_ptr<testing::RecordingResponder>> responders;
  for (int i = 0; i < 4; ++i) {
    responders.push_back(std::make_shared<testing::RecordingResponder>());
    dispatcher.dispatch(Invocation{"save_text", Json{{"kind", "backup-codes"}, {"contents", "x"}, {"date", "d"}},
                                   "main", true, responders.back()});
  }
  for (auto& r : responders) EXPECT_TRUE(r->wait().ok);
  EXPECT_EQ(dialog->requests().size(), 4u);
}

TEST(PathDisplayText, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Each bad byte run gives replacement characters: a lead byte cut off at the end gives one, and
  // a broken three-byte sequence followed by "x" gives one. The overlong pair gives two and the
  // surrogate's three bytes give three. Valid sequences, including a four-byte one, pass through
  // unchanged.
  const Case cases[] = {
      {"/home/ü/日本.txt", "/home/ü/日本.txt"},
      {"/a\xff" "b", "/a\xEF\xBF\xBD" "b"},
      {"/a\xC3", "/a\xEF\xBF\xBD"},                          // cut short at the end
      {"/\xE6\x97" "x", "/\xEF\xBF\xBD" "x"},                // one replacement for the broken sequence
      {"/\xC0\xAF", "/\xEF\xBF\xBD\xEF\xBF\xBD"},            // overlong form
      {"/\xED\xA0\x80", "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"/\xF0\x9F\x98\x80", "/\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_to_display_text(fs::path(c.in)), c.out) << c.in;
}

TEST_F(SaveTextTest, APathThatIsNotUtf8IsRepliedWithReplacementCharacters) {
  // The folder name holds a byte that is not valid UTF-8. The file is written at the real byte
  // path, while the reply shows a replacement character in its place.
  auto folder = dir.path() / "caf\xe9";
  fs::create_directory(folder);
  use_dialog(folder / "codes.txt");
  auto r = call(Json{{"kind", "backup-codes"}, {"contents", "x"}, {"date", "d"}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, (dir.path() / "caf\xEF\xBF\xBD" / "codes.txt").string());
  EXPECT_EQ(read_file(folder / "codes.txt"), "x");
}

}  // namespace
}  // namespace lomarin
