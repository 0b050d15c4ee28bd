// The credential store on a locked keyring, the usual state after a desktop
// session that logged in automatically. Every read, write and delete must let the
// desktop show its unlock prompt and then try once more; a dismissed prompt is no
// access ("SECURE_STORAGE_UNAVAILABLE"), and an item that stays is never reported
// as gone.
//
// These run inside `tools/with-keyring.sh --display`: gnome-keyring shows its
// prompt on a private X display, where the tests find the window and answer it as
// a user would (the keyring's password and Return, or Escape).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "account/account_commands.hpp"
#include "account/api_client.hpp"
#include "account/http_transport.hpp"
#include "app/app_commands.hpp"
#include "app/run_app.hpp"
#include "core/secret_store.hpp"
#include "core/settings.hpp"
#include "keyring/keyring_items.hpp"
#include "platform/secret_backends.hpp"
#include "support/temp_home.hpp"

namespace lomarin {
namespace {

using namespace keyring_test;
using namespace std::chrono_literals;

// The keyring's own prompt windows (gcr's prompter) now shown on the display.
std::vector<std::string> prompt_windows() {
  auto found = spawn({"xdotool", "search", "--onlyvisible", "--classname", "gcr-prompter"});
  std::vector<std::string> ids;
  std::istringstream lines(found.out);
  for (std::string id; std::getline(lines, id);) {
    if (!id.empty()) ids.push_back(id);
  }
  return ids;
}

enum class Answer { Password, Dismiss };

// Runs `operation` on a thread of its own, as the keyring pool would, and answers
// every unlock prompt that appears meanwhile. Gives how many times a prompt window
// was seen; fails the test when the operation does not end.
//
// No step counts on a fixed pause: the window is polled for, and a prompt still
// shown some seconds after its answer (keystrokes lost on a loaded display) is
// answered again from a cleared field.
int answer_prompts_until_done(Answer answer, const std::function<void()>& operation) {
  auto done = std::async(std::launch::async, operation);
  const auto limit = std::chrono::steady_clock::now() + 240s;
  int prompts_seen = 0;
  std::string last_window;
  auto last_answer = std::chrono::steady_clock::time_point{};
  while (done.wait_for(100ms) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() > limit) {
      ADD_FAILURE() << "the keyring call did not end after its prompt was answered";
      done.wait();  // the test cannot go on while the call runs
      return prompts_seen;
    }
    const auto windows = prompt_windows();
    if (windows.empty()) continue;
    const std::string& window = windows.front();
    const auto now = std::chrono::steady_clock::now();
    if (window == last_window && now - last_answer < 8s) continue;
    if (window != last_window) ++prompts_seen;
    last_window = window;
    last_answer = now;
    spawn({"xdotool", "windowfocus", window});
    if (answer == Answer::Dismiss) {
      spawn({"xdotool", "key", "--clearmodifiers", "Escape"});
    } else {
      const char* password = std::getenv("LOMARIN_KEYRING_PASSWORD");
      spawn({"xdotool", "key", "--clearmodifiers", "ctrl+a", "BackSpace"});
      spawn({"xdotool", "type", "--clearmodifiers", "--delay", "30", password ? password : ""});
      spawn({"xdotool", "key", "--clearmodifiers", "Return"});
    }
  }
  done.get();
  return prompts_seen;
}

bool default_collection_locked() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!service) return false;
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  const bool locked = collection && secret_collection_get_locked(collection);
  if (collection) g_object_unref(collection);
  g_object_unref(service);
  if (error) g_error_free(error);
  return locked;
}

// The stored value as secret-tool finds it; only asked once the collection is
// open, since on a locked one secret-tool would wait on a prompt of its own.
std::string looked_up_when_unlocked(const std::string& entry) {
  if (default_collection_locked()) {
    ADD_FAILURE() << "the keyring is still locked";
    return {};
  }
  return spawn({"secret-tool", "lookup", "service", "Lomarin", "entry", entry}).out;
}

class UnlockPrompt : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("LOMARIN_TEST_KEYRING") || !std::getenv("LOMARIN_TEST_DISPLAY") ||
        !std::getenv("LOMARIN_KEYRING_PASSWORD")) {
      GTEST_FAIL() << "run these tests through tools/with-keyring.sh --display; they answer the keyring's prompt";
    }
  }
  // Each test starts with the default collection locked; a test that answers the
  // prompt leaves it unlocked, the next one locks it again.
  void lock() {
    lock_default_collection();
    ASSERT_TRUE(default_collection_locked());
  }

  std::shared_ptr<SecretBackend> backend = platform::make_libsecret_backend();
  std::shared_ptr<SecretStore> store = std::make_shared<SecretStore>(backend);
};

// Answers the sign-in and every other route without a network.
class StandInServer : public HttpTransport {
 public:
  Result<HttpResponse, TransportFailure> perform(const HttpRequest& request) override {
    HttpResponse response;
    response.status = 200;
    if (request.url.ends_with("/v1/auth/login")) {
      response.body = WipedString(R"({"accessToken":"access-1","refreshToken":"refresh-after-unlock","sessionId":"s-1"})");
    } else if (request.url.ends_with("/v1/auth/logout")) {
      response.status = 204;
    } else {
      response.body = WipedString(R"({"id":"u-1","email":"a@b.c"})");
    }
    return response;
  }
};

struct SignedInClient {
  explicit SignedInClient(std::shared_ptr<SecretStore> secrets) {
    Settings s = default_settings();
    s.api_base_url = "https://api.unlock.example";
    settings = std::make_shared<SettingsStore>(dir.path() / "settings.json", s);
    ApiClientOptions options;
    options.transport = std::make_shared<StandInServer>();
    client = std::make_shared<ApiClient>(settings, std::move(secrets), std::move(options));
  }
  testing::TempDir dir;
  std::shared_ptr<SettingsStore> settings;
  std::shared_ptr<ApiClient> client;
};

constexpr const char* kRefreshEntry = "refresh:api.unlock.example:443";

TEST_F(UnlockPrompt, ASignInOnALockedKeyringShowsThePromptAndKeepsOneRefreshItem) {
  // Nothing stored yet: the search finds nothing to unlock, so it is the write
  // that must ask.
  ASSERT_NO_FATAL_FAILURE(lock());
  SignedInClient api(store);
  std::mutex account_lock;
  PendingChallenge challenge;
  AccountContext context{api.client.get(), account_lock, challenge, nullptr};

  Invocation inv;
  inv.name = "auth_login";
  inv.args = Json::object({{"email", "a@b.c"}, {"password", "correct horse"}});
  std::optional<Reply> reply;
  const int prompts = answer_prompts_until_done(Answer::Password, [&] {
    CommandCall call(inv);
    reply = cmd_auth_login(call, context);
  });

  EXPECT_GE(prompts, 1) << "no unlock prompt was shown";
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->ok) << reply->value.dump();
  EXPECT_FALSE(default_collection_locked());
  EXPECT_EQ(item_count(kRefreshEntry), 1u);
  EXPECT_EQ(looked_up_when_unlocked(kRefreshEntry), "refresh-after-unlock");
  // Clean-ups answer a prompt too, so that a failed check above cannot leave one waiting.
  answer_prompts_until_done(Answer::Password, [&] { EXPECT_TRUE(store->secret_delete(kRefreshEntry).ok()); });
}

// Each operation on an item of the locked collection, with the prompt answered.
TEST_F(UnlockPrompt, EveryOperationWaitsForTheAnsweredPromptAndThenSucceeds) {
  struct Case {
    const char* label;
    std::function<void(SecretBackend&)> run_and_check;
    std::size_t items_after;
  };
  const std::string name = "refresh:answered.example:443";
  const Case cases[] = {
      {"read",
       [&](SecretBackend& b) {
         auto read = b.read("Lomarin", name);
         ASSERT_TRUE(read.ok()) << static_cast<int>(read.error());
         EXPECT_EQ(*read, std::optional<std::string>("stored before the lock"));
       },
       1},
      {"write",
       [&](SecretBackend& b) {
         auto written = b.write("Lomarin", name, "written after the unlock");
         EXPECT_TRUE(written.ok()) << static_cast<int>(written.error());
       },
       1},
      {"remove",
       [&](SecretBackend& b) {
         auto removed = b.remove("Lomarin", name);
         EXPECT_TRUE(removed.ok()) << static_cast<int>(removed.error());
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    answer_prompts_until_done(Answer::Password, [&] {
      ASSERT_TRUE(backend->write("Lomarin", name, "stored before the lock").ok());
    });
    ASSERT_NO_FATAL_FAILURE(lock());
    const int prompts = answer_prompts_until_done(Answer::Password, [&] { c.run_and_check(*backend); });
    EXPECT_GE(prompts, 1) << "no unlock prompt was shown";
    EXPECT_EQ(item_count(name), c.items_after);
    if (c.items_after == 1 && std::string(c.label) == "write") {
      EXPECT_EQ(looked_up_when_unlocked(name), "written after the unlock");
    }
    answer_prompts_until_done(Answer::Password, [&] { EXPECT_TRUE(backend->remove("Lomarin", name).ok()); });
  }
}

TEST_F(UnlockPrompt, ADismissedPromptIsNoAccessAndTheItemStays) {
  struct Case {
    const char* label;
    std::function<Result<void>(SecretStore&)> run;
  };
  const std::string name = "refresh:dismissed.example:443";
  const Case cases[] = {
      {"read", [&](SecretStore& s) -> Result<void> {
         auto got = s.secret_get(name);
         if (!got) return fail(std::move(got).error());
         return {};
       }},
      {"write", [&](SecretStore& s) { return s.secret_set(name, "never stored"); }},
      {"delete", [&](SecretStore& s) { return s.secret_delete(name); }},
      {"chunked delete", [&](SecretStore& s) { return s.remove_chunked(name); }},
  };
  ASSERT_TRUE(store->secret_set(name, "kept in the locked keyring").ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_NO_FATAL_FAILURE(lock());
    std::optional<Result<void>> outcome;
    const int prompts = answer_prompts_until_done(Answer::Dismiss, [&] { outcome = c.run(*store); });
    EXPECT_GE(prompts, 1) << "no unlock prompt was shown";
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->ok());
    EXPECT_EQ(outcome->error().code, "SECURE_STORAGE_UNAVAILABLE");
    EXPECT_TRUE(default_collection_locked());
    EXPECT_EQ(item_count(name), 1u);
  }
  // Still the old value once the keyring is opened.
  answer_prompts_until_done(Answer::Password, [&] {
    EXPECT_EQ(store->secret_get(name).value(), std::optional<std::string>("kept in the locked keyring"));
    EXPECT_TRUE(store->secret_delete(name).ok());
  });
}

// A copy of the entry in a collection other than the default one, which stays
// locked while the prompt is dismissed: the write fails and leaves nothing new
// behind. Once that collection is unlocked, the write leaves one item, holding the
// new value.
TEST_F(UnlockPrompt, AWriteOverACopyInALockedCollectionStoresOneItemOrNothing) {
  const std::string name = "refresh:elsewhere.example:443";
  const std::string login = "/org/freedesktop/secrets/collection/login/";
  const std::string session = "/org/freedesktop/secrets/collection/session/";
  answer_prompts_until_done(Answer::Password, [&] {
    ASSERT_TRUE(backend->write("Lomarin", name, "old, in the login collection").ok());
  });
  ASSERT_NO_FATAL_FAILURE(lock());
  // New items now go to the session collection, which is open; the tests after
  // this one find the login collection as the default again, whatever fails here.
  struct LoginStaysTheDefault {
    ~LoginStaysTheDefault() { point_default_alias_at("login"); }
  } restore;
  ASSERT_NO_FATAL_FAILURE(point_default_alias_at("session"));

  struct Case {
    Answer answer;
    bool stored;
    std::string left_in;  // the collection of the one item left
  };
  const Case cases[] = {{Answer::Dismiss, false, login}, {Answer::Password, true, session}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer == Answer::Dismiss ? "dismissed" : "answered");
    std::optional<Result<void, SecretFailure>> written;
    const int prompts =
        answer_prompts_until_done(c.answer, [&] { written = backend->write("Lomarin", name, "new, in session"); });
    EXPECT_GE(prompts, 1) << "no unlock prompt was shown";
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->ok(), c.stored);
    if (!c.stored) {
      EXPECT_EQ(written->error(), SecretFailure::NoStorageAccess);
    }
    auto items = items_for(name);
    ASSERT_EQ(items.size(), 1u) << "a write leaves one item, or nothing new";
    EXPECT_EQ(item_path(items[0]).rfind(c.left_in, 0), 0u) << item_path(items[0]);
    free_items(items);
  }
  EXPECT_EQ(backend->read("Lomarin", name).value(), std::optional<std::string>("new, in session"));
  answer_prompts_until_done(Answer::Password, [&] { EXPECT_TRUE(backend->remove("Lomarin", name).ok()); });
}

// Clear this PC tells the user their session secret is gone only when it is.
TEST_F(UnlockPrompt, ClearThisPcReportsTheSecretThatStaysInALockedKeyring) {
  SignedInClient api(store);
  ASSERT_TRUE(store->secret_set(kRefreshEntry, "refresh-of-the-account").ok());
  std::mutex account_lock;
  ClearThisPcContext context{account_lock, api.settings.get(), api.client.get(), nullptr, nullptr};
  Invocation inv;
  inv.name = "clear_this_pc";

  for (Answer answer : {Answer::Dismiss, Answer::Password}) {
    SCOPED_TRACE(answer == Answer::Dismiss ? "dismissed" : "answered");
    ASSERT_NO_FATAL_FAILURE(lock());
    std::optional<Reply> reply;
    const int prompts = answer_prompts_until_done(answer, [&] {
      CommandCall call(inv);
      reply = cmd_clear_this_pc(call, context);
    });
    EXPECT_GE(prompts, 1) << "no unlock prompt was shown";
    ASSERT_TRUE(reply.has_value());
    if (answer == Answer::Dismiss) {
      ASSERT_FALSE(reply->ok);
      EXPECT_EQ(reply->value["code"], "SECURE_STORAGE_UNAVAILABLE");
      EXPECT_EQ(item_count(kRefreshEntry), 1u);
    } else {
      EXPECT_TRUE(reply->ok) << reply->value.dump();
      EXPECT_EQ(item_count(kRefreshEntry), 0u);
    }
  }
}

// Runs the forget run in this process with its standard error sent to a file;
// gives the exit code and what it wrote there.
std::pair<int, std::string> forget_run_with_stderr(const std::filesystem::path& file, Answer answer) {
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
  int code = -1;
  answer_prompts_until_done(answer, [&] { code = forget_this_pc(); });
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return {code, text.str()};
}

std::vector<std::string> own_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("lomarin")) lines.push_back(line);
  }
  return lines;
}

// The forget run keeps its exit code 0, but a secret it could not remove is named
// on standard error: the user ran it to leave nothing behind.
TEST_F(UnlockPrompt, TheForgetRunNamesWhatItCouldNotRemoveFromALockedKeyring) {
  // No settings file: the built-in server's entry is the one the run deletes.
  const SettingsStore defaults(std::filesystem::path("/nonexistent/settings.json"), default_settings());
  const std::string entry = secret_entry_name("refresh", defaults);
  testing::TempDir dir;

  ASSERT_TRUE(store->secret_set(entry, "refresh-of-the-account").ok());
  ASSERT_TRUE(store->write_chunked("mail:mb-1", "app password of a mailbox").ok());
  ASSERT_NO_FATAL_FAILURE(lock());
  auto [code, err] = forget_run_with_stderr(dir.path() / "dismissed.txt", Answer::Dismiss);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(item_count(entry), 1u);
  EXPECT_EQ(item_count("mail:mb-1"), 1u);
  // The libraries may add warnings of their own; the run's own lines start with its name.
  const auto own = own_lines(err);
  ASSERT_EQ(own.size(), 1u) << "standard error: " << err;
  EXPECT_NE(own[0].find("sign-in"), std::string::npos) << own[0];
  EXPECT_NE(own[0].find(entry), std::string::npos) << own[0];
  EXPECT_NE(own[0].find("mailbox"), std::string::npos) << own[0];
  EXPECT_EQ(err.find("refresh-of-the-account"), std::string::npos);

  ASSERT_NO_FATAL_FAILURE(lock());
  auto [code2, err2] = forget_run_with_stderr(dir.path() / "answered.txt", Answer::Password);
  EXPECT_EQ(code2, 0);
  EXPECT_TRUE(own_lines(err2).empty()) << "standard error: " << err2;
  EXPECT_EQ(item_count(entry), 0u);
  EXPECT_EQ(item_count("mail:mb-1"), 0u);
}

}  // namespace
}  // namespace lomarin
