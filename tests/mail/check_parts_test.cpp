// Pieces of connecting and checking that stand alone: times, the fair check
// lock, the connect input, and the background loop's timing with a fake clock.
#include <atomic>
#include <deque>
#include <thread>

#include <gtest/gtest.h>

#include "mail/check_lock.hpp"
#include "mail/check_loop.hpp"
#include "mail/connect_input.hpp"
#include "mail/mail_time.hpp"

namespace lomarin::mail {
namespace {

using namespace std::chrono_literals;

TEST(MailTime, WritesRfc3339InUtc) {
  EXPECT_EQ(rfc3339_from_unix(0), "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(rfc3339_from_unix(1751356800), "2025-07-01T08:00:00+00:00");
  EXPECT_EQ(rfc3339_from_unix(1709164799), "2024-02-28T23:59:59+00:00");
  EXPECT_EQ(rfc3339_from_unix(1709164800), "2024-02-29T00:00:00+00:00");
  EXPECT_EQ(rfc3339_from_unix(-1), "1969-12-31T23:59:59+00:00");
  EXPECT_EQ(rfc3339_from_unix(INT64_MAX), "9999-12-31T23:59:59+00:00");
  EXPECT_EQ(rfc3339_from_unix(INT64_MIN), "0000-01-01T00:00:00+00:00");
  EXPECT_EQ(now_rfc3339().size(), 25u);
  // The vendor API's timestamps carry no numeric offset.
  EXPECT_EQ(api_timestamp_from_unix(1751356800), "2025-07-01T08:00:00Z");
  EXPECT_EQ(now_api_timestamp().size(), 20u);
}

TEST(MailTime, ReadsRfc3339) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> seconds;
    std::int32_t nanos = 0;
  };
  const std::vector<Case> cases = {
      {"2025-07-01T08:00:00+00:00", 1751356800},
      {"2025-07-01T10:00:00+02:00", 1751356800},
      {"2025-07-01 08:00:00Z", 1751356800},
      {"2025-07-01t08:00:00z", 1751356800},
      {"2025-07-01T07:30:00-00:30", 1751356800},
      {"2025-07-01T08:00:00.25Z", 1751356800, 250000000},
      {"2025-07-01T08:00:00.123456789123Z", 1751356800, 123456789},
      {"2024-02-29T00:00:00Z", 1709164800},
      {"2025-02-29T00:00:00Z", std::nullopt},
      {"2025-13-01T00:00:00Z", std::nullopt},
      {"2025-07-01T24:00:00Z", std::nullopt},
      {"2025-07-01T08:00:00", std::nullopt},
      {"2025-07-01T08:00:00.Z", std::nullopt},
      {"2025-07-01T08:00:00+0000", std::nullopt},
      {"2025-07-01", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
      {"2025-07-01T08:00:00Z ", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto t = parse_rfc3339(c.text);
    ASSERT_EQ(t.has_value(), c.seconds.has_value()) << c.text;
    if (t) {
      EXPECT_EQ(t->seconds, *c.seconds) << c.text;
      EXPECT_EQ(t->nanos, c.nanos) << c.text;
    }
  }
}

TEST(CheckLock, WaitersGetItInTheOrderTheyAsked) {
  FairLock lock;
  std::vector<int> order;
  std::mutex order_mutex;
  lock.lock();
  std::vector<std::thread> waiters;
  std::atomic<int> started{0};
  for (int i = 0; i < 5; ++i) {
    waiters.emplace_back([&, i] {
      FairLock::Guard g(lock);
      std::lock_guard o(order_mutex);
      order.push_back(i);
    });
    // Let each waiter take its ticket before the next one asks.
    std::this_thread::sleep_for(30ms);
  }
  lock.unlock();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(ConnectInputDecoding, ValuesAndTypeErrors) {
  auto ok = decode_connect_input(Json::parse(
      R"({"provider":"imap","address":" A@B.c ","method":"app_password","password":"   ","host":"x","port":143,"more":1})"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->provider, "imap");
  EXPECT_EQ(ok->address, " A@B.c ");
  ASSERT_TRUE(ok->password);
  EXPECT_EQ(ok->password->str(), "   ");
  EXPECT_EQ(ok->host, "x");
  EXPECT_EQ(ok->port, 143);

  auto nulls = decode_connect_input(
      Json::parse(R"({"provider":"gmail","address":"a","method":"google","password":null,"host":null,"port":null})"));
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->password);
  EXPECT_FALSE(nulls->host);
  EXPECT_FALSE(nulls->port);
  // An emptied port field arrives as 0 and means no port.
  auto zero = decode_connect_input(Json::parse(R"({"provider":"imap","address":"a","method":"app_password","port":0})"));
  ASSERT_TRUE(zero);
  EXPECT_FALSE(zero->port);
  auto array = decode_connect_input(Json::parse(R"(["imap","a","app_password","pw","h.x",65535])"));
  ASSERT_TRUE(array);
  EXPECT_EQ(array->port, 65535);

  for (const char* bad : {R"({"address":"a","method":"app_password"})", R"({"provider":"p","method":"app_password"})",
                          R"({"provider":"p","address":"a"})", R"({"provider":"p","address":"a","method":"App_password"})",
                          R"({"provider":1,"address":"a","method":"google"})",
                          R"({"provider":"p","address":"a","method":"google","password":5})",
                          R"({"provider":"p","address":"a","method":"google","port":993.0})",
                          R"({"provider":"p","address":"a","method":"google","port":70000})",
                          R"({"provider":"p","address":"a","method":"google","port":-1})",
                          R"({"provider":"p","address":"a","method":"google","port":"993"})", R"("text")"}) {
    EXPECT_FALSE(decode_connect_input(Json::parse(bad))) << bad;
  }
}

TEST(ConnectInputDecoding, HostAndAddressNormalisation) {
  struct Case {
    std::string typed;
    std::string normalised;
    bool valid_host;
  };
  const std::vector<Case> cases = {
      {"  IMAP.Example.COM \t", "imap.example.com", true},
      {"127.0.0.1", "127.0.0.1", true},
      {"\xC2\xA0mail.example.org\xE2\x80\x83", "mail.example.org", true},  // no-break and em spaces trimmed
      {"localhost", "localhost", false},
      {"", "", false},
      {"   ", "", false},
      {"mail_server.example.com", "mail_server.example.com", false},
      {"m\xC3\xA4il.example.com", "m\xC3\xA4il.example.com", false},
      {".", ".", true},
      {"a..b.", "a..b.", true},
      {"mail.example.com:993", "mail.example.com:993", false},
      {" Ann@Example.COM ", "ann@example.com", false},
      {"\xC3\x84nn@x.y", "\xC3\x84nn@x.y", false},  // non-ASCII capitals stay
  };
  for (const auto& c : cases) {
    const std::string n = trim_and_lower_ascii(c.typed);
    EXPECT_EQ(n, c.normalised) << c.typed;
    if (c.normalised.find('@') == std::string::npos) {
      EXPECT_EQ(is_valid_imap_host(n), c.valid_host) << c.typed;
    }
  }
}

// --- the background loop ------------------------------------------------------

TEST(CheckLoopDue, SixHoursOrMore) {
  const UnixTime pass = *parse_rfc3339("2026-03-05T12:00:00Z");
  struct Case {
    std::optional<std::string> last;
    bool due;
  };
  const std::vector<Case> cases = {
      {std::nullopt, true},
      {"not a date", true},
      {"2026-03-05T06:00:01+00:00", false},  // 5 h 59 min 59 s
      {"2026-03-05T06:00:00+00:00", true},   // exactly 21600 s
      {"2026-03-05 06:00:00Z", true},
      {"2026-03-05T06:00:00.5Z", false},  // 21599.5 s: 21599 whole seconds
      {"2026-03-05T08:00:00+02:00", true},
      {"2026-03-05T13:00:00+00:00", false},  // in the future
      {"2026-03-05T18:00:00+00:00", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_mailbox_due(c.last, pass), c.due) << c.last.value_or("null");
}

struct FakeWorld {
  bool signed_in = true;
  std::optional<AppError> token_error;
  std::optional<AppError> user_error;
  std::vector<std::pair<std::string, std::optional<std::string>>> records;
  std::vector<std::string> calls;
  std::chrono::system_clock::time_point now = std::chrono::sys_days{std::chrono::year{2026} / 3 / 5} + 12h;

  CheckPassHooks hooks() {
    CheckPassHooks h;
    h.has_refresh_token = [this]() -> Result<bool> {
      calls.push_back("token");
      if (token_error) return fail(*token_error);
      return signed_in;
    };
    h.has_mailboxes = [this] {
      calls.push_back("list");
      return !records.empty();
    };
    h.account = [this]() -> Result<MailAccount> {
      calls.push_back("me");
      if (user_error) return fail(*user_error);
      return MailAccount{ApiServer{}, "u1"};
    };
    h.adopt_mailboxes = [this](const MailAccount& a) { calls.push_back("adopt " + a.user_id); };
    h.mailboxes_for_user = [this](const std::string&) { return records; };
    h.check_mailbox = [this](const std::string& id) {
      calls.push_back("check " + id);
      for (auto& r : records) {
        if (r.first == id && id != "broken") r.second = rfc3339_from_unix(unix_time_of(now).seconds);
      }
    };
    h.now = [this] { return now; };
    return h;
  }
};

TEST(CheckLoopPass, SkipsWithoutSignInRecordsOrAccount) {
  {
    FakeWorld w;
    w.signed_in = false;
    w.records = {{"m1", std::nullopt}};
    run_check_pass(w.hooks());
    EXPECT_EQ(w.calls, std::vector<std::string>{"token"});
  }
  {
    FakeWorld w;
    w.token_error = AppError::make("SECURE_STORAGE_UNAVAILABLE");
    run_check_pass(w.hooks());
    EXPECT_EQ(w.calls, std::vector<std::string>{"token"});
  }
  {
    FakeWorld w;
    run_check_pass(w.hooks());
    EXPECT_EQ(w.calls, (std::vector<std::string>{"token", "list"}));
  }
  {
    FakeWorld w;
    w.records = {{"m1", std::nullopt}};
    w.user_error = AppError::make("NETWORK_UNAVAILABLE");
    run_check_pass(w.hooks());
    EXPECT_EQ(w.calls, (std::vector<std::string>{"token", "list", "me"}));
  }
}

TEST(CheckLoopPass, ChecksDueMailboxesInOrderAndGoesOnAfterAFailure) {
  FakeWorld w;
  w.records = {{"broken", std::nullopt}, {"fresh", "2026-03-05T11:00:00+00:00"}, {"old", "2026-03-04T00:00:00Z"}};
  run_check_pass(w.hooks());
  EXPECT_EQ(w.calls, (std::vector<std::string>{"token", "list", "me", "adopt u1", "check broken", "check old"}));
}

// Records each wait and lets the test decide how many passes run.
class ScriptedSleeper : public LoopSleeper {
 public:
  explicit ScriptedSleeper(int waits_allowed) : allowed_(waits_allowed) {}
  bool sleep_for(std::chrono::seconds d) override {
    std::unique_lock lock(mutex_);
    waits_.push_back(d);
    if (static_cast<int>(waits_.size()) > allowed_) {
      done_ = true;
      cv_.notify_all();
      cv_.wait(lock, [&] { return stop_; });
      return false;
    }
    if (on_wait_) on_wait_(d);
    return true;
  }
  void wake_to_stop() override {
    std::lock_guard lock(mutex_);
    stop_ = true;
    cv_.notify_all();
  }
  std::vector<std::chrono::seconds> wait_until_done() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return done_; });
    return waits_;
  }
  std::function<void(std::chrono::seconds)> on_wait_;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::chrono::seconds> waits_;
  int allowed_;
  bool done_ = false;
  bool stop_ = false;
};

TEST(CheckLoopTiming, FirstPassAfter120SecondsThenEvery1800) {
  FakeWorld w;
  // Checked 5 h 59 min ago: not due at the first pass, due half an hour later.
  w.records = {{"m1", "2026-03-05T06:02:01+00:00"}};
  auto sleeper = std::make_shared<ScriptedSleeper>(3);
  std::vector<std::size_t> calls_at_wait;
  sleeper->on_wait_ = [&](std::chrono::seconds d) {
    calls_at_wait.push_back(w.calls.size());
    w.now += d;
  };
  MailCheckLoop loop(w.hooks(), sleeper);
  loop.start();
  const auto waits = sleeper->wait_until_done();
  loop.stop();
  EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{120s, 1800s, 1800s, 1800s}));
  EXPECT_EQ(calls_at_wait.front(), 0u);  // nothing before the first wait
  const std::vector<std::string> expected = {"token", "list", "me", "adopt u1",                  // 12:02 not due
                                             "token", "list", "me", "adopt u1", "check m1",      // 12:32 due
                                             "token", "list", "me", "adopt u1"};                 // 13:02 fresh
  EXPECT_EQ(w.calls, expected);
}

TEST(CheckLoopTiming, StopEndsTheWaitAtOnce) {
  FakeWorld w;
  MailCheckLoop loop(w.hooks());
  loop.start();
  const auto began = std::chrono::steady_clock::now();
  loop.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
  EXPECT_TRUE(w.calls.empty());
}

}  // namespace
}  // namespace lomarin::mail
