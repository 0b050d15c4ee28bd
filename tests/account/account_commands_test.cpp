#include "account/account_commands.hpp"

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "account/api_test_env.hpp"
#include "platform/paths.hpp"
#include "support/http_test_server.hpp"
#include "support/log_capture.hpp"

namespace lomarin {
namespace {

using testing::ApiTestEnv;
using testing::HttpTestServer;
using testing::problem;
using testing::RecordedRequest;
using testing::ScriptedAnswer;
using testing::token_body;

// Records every user set, and counts turns as the mail service does.
class RecordingMailUser : public MailUserControl {
 public:
  void clear_mail_user() override {
    std::lock_guard lock(mutex);
    calls.push_back(std::nullopt);
    ++turn;
  }
  void set_mail_user(const ApiServer& session, std::optional<std::string> user_id) override {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(user_id));
    generations.push_back(session.generation);
    ++turn;
  }
  std::uint64_t mail_user_turn() const override {
    std::lock_guard lock(mutex);
    return turn;
  }
  bool set_mail_user_since(std::uint64_t since, const ApiServer& session,
                           std::optional<std::string> user_id) override {
    {
      std::lock_guard lock(mutex);
      if (turn != since) return false;
    }
    set_mail_user(session, std::move(user_id));
    return true;
  }
  mutable std::mutex mutex;
  std::vector<std::optional<std::string>> calls;
  std::vector<std::uint64_t> generations;  // the session of each set with a session
  std::uint64_t turn = 0;
};

// What the app layer keeps for the account commands.
struct AccountState {
  std::shared_ptr<SettingsStore> settings;
  std::shared_ptr<ApiClient> api;
  std::shared_ptr<SessionControl> session;
  std::shared_ptr<MailUserControl> mail_user;
  std::mutex account_lock;
  PendingChallenge pending_challenge;
};

using AccountBody = Reply (*)(CommandCall&, AccountContext&);
const std::pair<const char*, AccountBody> kAccountCommands[] = {
    {"auth_status", cmd_auth_status},     {"auth_login", cmd_auth_login},   {"auth_login_2fa", cmd_auth_login_2fa},
    {"auth_register", cmd_auth_register}, {"auth_reset", cmd_auth_reset},   {"auth_logout", cmd_auth_logout},
    {"api_request", cmd_api_request},
};

const char* kSignedOut = R"({"signedIn":false,"email":null,"userId":null,"twoFactorRequired":false})";

class AccountCommands : public ::testing::Test {
 protected:
  AccountCommands() {
    state->settings = env.settings;
    state->api = env.client;
    state->session = env.client;
    state->mail_user = mail;
  }

  Reply run(const char* name, Json args = Json::object()) {
    AccountBody body = nullptr;
    for (const auto& [command, b] : kAccountCommands) {
      if (std::string_view(command) == name) body = b;
    }
    EXPECT_NE(body, nullptr) << name;
    if (!body) return Reply::text("no such command");
    Invocation inv;
    inv.name = name;
    inv.args = std::move(args);
    CommandCall call(inv);
    AccountContext context{state->api.get(), state->account_lock, state->pending_challenge, state->mail_user.get()};
    return body(call, context);
  }

  std::optional<std::string> challenge() {
    std::lock_guard lock(state->pending_challenge.mutex);
    return state->pending_challenge.challenge_id;
  }

  void serve_me() { server.on("GET", "/v1/me", ScriptedAnswer{200, R"({"id":"u-1","email":"a@b.c","name":"A"})"}); }

  HttpTestServer server;
  ApiTestEnv env{server.origin()};
  std::shared_ptr<RecordingMailUser> mail = std::make_shared<RecordingMailUser>();
  std::shared_ptr<AccountState> state = std::make_shared<AccountState>();
};

TEST_F(AccountCommands, StatusWithoutStoredTokenAsksNobody) {
  Reply r = run("auth_status");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value.dump(), kSignedOut);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(mail->calls, (std::vector<std::optional<std::string>>{std::nullopt}));
}

TEST_F(AccountCommands, StatusWhileUnreachableIsAnErrorNotSignedOut) {
  int port = 0;
  { testing::SilentServer gone; port = gone.port(); }  // closed again: nobody listens there
  Settings s = default_settings();
  s.api_base_url = "http://127.0.0.1:" + std::to_string(port);
  env.settings->replace(s);
  env.store_refresh("r");
  Reply r = run("auth_status");
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value["code"], "NETWORK_UNAVAILABLE");
  EXPECT_TRUE(mail->calls.empty());
}

TEST_F(AccountCommands, StatusAfterTheServerRevokedTheSessionIsSignedOut) {
  env.store_refresh("r");
  server.on("POST", "/v1/auth/refresh", ScriptedAnswer{401, problem("UNAUTHENTICATED")});
  Reply r = run("auth_status");
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value.dump(), kSignedOut);
  EXPECT_EQ(env.stored_refresh(), std::nullopt);
}

TEST_F(AccountCommands, StatusReadsOnlyStringEmailAndId) {
  env.store_refresh("r");
  server.on("POST", "/v1/auth/refresh", ScriptedAnswer{200, token_body("t")});
  server.on("GET", "/v1/me", ScriptedAnswer{200, R"({"id":"u-9","email":42})"});
  Reply r = run("auth_status");
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value.dump(), R"({"signedIn":true,"email":null,"userId":"u-9","twoFactorRequired":false})");
  EXPECT_EQ(mail->calls.back(), "u-9");
}

// A status whose answer arrives after another account's sign-in told the mail
// service its user leaves that user alone: the late answer would otherwise make
// the mail service forget the new account's mailboxes.
TEST_F(AccountCommands, ALateStatusAnswerDoesNotReplaceANewerMailUser) {
  env.store_refresh("r");
  server.on("POST", "/v1/auth/refresh", ScriptedAnswer{200, token_body("t")});
  std::promise<void> asked, release;
  auto released = release.get_future().share();
  server.on("GET", "/v1/me", [&asked, released](const RecordedRequest&) {
    asked.set_value();
    released.wait();
    return ScriptedAnswer{200, R"({"id":"u-A","email":"a@b.c"})"};
  });
  Reply r;
  std::thread status([&] { r = run("auth_status"); });
  asked.get_future().wait();
  mail->set_mail_user(env.client->current_server(), "u-B");  // another account's sign-in, told while the answer is held
  release.set_value();
  status.join();
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(mail->calls, (std::vector<std::optional<std::string>>{"u-B"}));
}

TEST_F(AccountCommands, LoginSendsItsBodyAndKeepsTheSession) {
  server.on("POST", "/v1/auth/login", ScriptedAnswer{200, token_body("acc-1", "sess-1", "ref-1")});
  serve_me();
  testing::LogCapture logs;
  Reply r = run("auth_login", {{"email", " A@B.c "}, {"password", "pw \"x\""}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value.dump(), R"({"signedIn":true,"email":"a@b.c","userId":"u-1","twoFactorRequired":false})");
  auto login = server.requests_to("POST", "/v1/auth/login").at(0);
  EXPECT_EQ(login.body, R"({"client":"desktop","email":" A@B.c ","password":"pw \"x\""})");
  EXPECT_FALSE(login.header("authorization"));
  EXPECT_EQ(server.requests_to("GET", "/v1/me").at(0).header("authorization"), "Bearer acc-1");
  EXPECT_EQ(env.stored_refresh(), "ref-1");
  auto events = logs.events_named("auth.signed_in");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["fields"]["session"], "sess-1");
  EXPECT_EQ(events[0]["level"], "INFO");
  EXPECT_EQ(mail->calls.back(), "u-1");
  // Told as the user of the session the sign-in installed, not of the one before it.
  EXPECT_EQ(mail->generations.back(), env.client->session_generation());
  EXPECT_NE(mail->generations.back(), 0u);
}

TEST_F(AccountCommands, SecondFactorFlow) {
  server.on("POST", "/v1/auth/login", ScriptedAnswer{200, R"({"twoFactorRequired":true,"challenge":"ch-1"})"});
  Reply first = run("auth_login", {{"email", "a@b.c"}, {"password", "pw"}});
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.value.dump(), R"({"signedIn":false,"email":null,"userId":null,"twoFactorRequired":true})");
  EXPECT_EQ(challenge(), "ch-1");
  EXPECT_EQ(env.stored_refresh(), std::nullopt);
  EXPECT_EQ(mail->calls.back(), std::nullopt);

  // A wrong code keeps the challenge; a good one signs in and drops it.
  int attempts = 0;
  server.on("POST", "/v1/auth/login/2fa", [&](const RecordedRequest&) {
    return ++attempts == 1 ? ScriptedAnswer{400, problem("TWO_FACTOR_INVALID")}
                           : ScriptedAnswer{200, token_body("acc", "s", "ref")};
  });
  serve_me();
  Reply wrong = run("auth_login_2fa", {{"code", "000000"}});
  EXPECT_EQ(wrong.value["code"], "TWO_FACTOR_INVALID");
  EXPECT_EQ(challenge(), "ch-1");
  Reply good = run("auth_login_2fa", {{"code", "123456"}});
  ASSERT_TRUE(good.ok) << good.value;
  EXPECT_EQ(good.value["signedIn"], true);
  EXPECT_EQ(server.requests_to("POST", "/v1/auth/login/2fa").at(1).body,
            R"({"challenge":"ch-1","client":"desktop","code":"123456"})");
  EXPECT_EQ(challenge(), std::nullopt);

  server.clear_requests();
  Reply again = run("auth_login_2fa", {{"code", "123456"}});
  EXPECT_EQ(again.value, error_to_json(AppError::make("CHALLENGE_INVALID")));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(AccountCommands, ChallengeInvalidFromTheServerDropsTheChallenge) {
  {
    std::lock_guard lock(state->pending_challenge.mutex);
    state->pending_challenge.challenge_id = "old";
  }
  server.on("POST", "/v1/auth/login/2fa", ScriptedAnswer{400, problem("CHALLENGE_INVALID")});
  Reply r = run("auth_login_2fa", {{"code", "1"}});
  EXPECT_EQ(r.value["code"], "CHALLENGE_INVALID");
  EXPECT_EQ(challenge(), std::nullopt);
}

TEST_F(AccountCommands, SignInAnswersThatCannotBeKept) {
  struct Case {
    const char* answer;
    const char* code;
  };
  const Case cases[] = {
      {R"({"twoFactorRequired":true})", "INTERNAL"},
      {R"({"twoFactorRequired":true,"challenge":7})", "INTERNAL"},
      {R"({"accessToken":"a","refreshToken":"r"})", "INTERNAL"},  // no sessionId
      {R"("hello")", "INTERNAL"},
  };
  for (const auto& c : cases) {
    server.on("POST", "/v1/auth/login", ScriptedAnswer{200, c.answer});
    Reply r = run("auth_login", {{"email", "a@b.c"}, {"password", "pw"}});
    EXPECT_EQ(r.value["code"], c.code) << c.answer;
    EXPECT_EQ(env.stored_refresh(), std::nullopt) << c.answer;
  }
  EXPECT_EQ(challenge(), std::nullopt);
  server.on("POST", "/v1/auth/login", ScriptedAnswer{401, problem("INVALID_CREDENTIALS")});
  EXPECT_EQ(run("auth_login", {{"email", "a"}, {"password", "b"}}).value["code"], "INVALID_CREDENTIALS");
}

TEST_F(AccountCommands, RegisterSignsInAtOnce) {
  server.on("POST", "/v1/auth/register", ScriptedAnswer{201, token_body("acc", "s", "ref-r")});
  serve_me();
  Reply r = run("auth_register", {{"email", "n@b.c"}, {"password", "long password"}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(server.requests_to("POST", "/v1/auth/register").at(0).body,
            R"({"client":"desktop","email":"n@b.c","password":"long password"})");
  EXPECT_EQ(env.stored_refresh(), "ref-r");
}

TEST(ResetToken, TakesTheTokenFromALinkOrBareText) {
  const std::string t40(40, 'a');
  const std::string t32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012-_9";
  struct Case {
    std::string link;
    std::optional<std::string> token;
  };
  const std::vector<Case> cases = {
      {"https://lomarin.app/reset?x=1&token=" + t40 + "&utm=token", t40},
      {"https://lomarin.app/reset?token=zzz&token=" + t40 + "#frag", t40},
      {t32, t32},
      {" \t\n" + t32 + "\xE3\x80\x80\xC2\xA0", t32},  // ideographic and no-break spaces
      {std::string(31, 'b'), std::nullopt},
      {std::string(129, 'b'), std::nullopt},
      {std::string(128, 'b'), std::string(128, 'b')},
      {"token=", std::nullopt},
      {"", std::nullopt},
      {"token=" + t32.substr(0, 20) + "." + t32, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(reset_token_from_link(c.link), c.token) << c.link;
}

TEST_F(AccountCommands, ResetSendsTheTokenAndDoesNotSignIn) {
  const std::string token(40, 'k');
  server.on("POST", "/v1/auth/password/reset", ScriptedAnswer{204, ""});
  Reply r = run("auth_reset", {{"link", "https://x/reset?token=" + token + "&a=b"}, {"password", "new pass"}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_TRUE(r.value.is_null());
  EXPECT_EQ(server.requests().at(0).body, R"({"password":"new pass","token":")" + token + "\"}");
  EXPECT_EQ(env.stored_refresh(), std::nullopt);

  server.clear_requests();
  Reply bad = run("auth_reset", {{"link", "short"}, {"password", "p"}});
  EXPECT_EQ(bad.value, error_to_json(AppError::validation("token", "invalid_link")));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(AccountCommands, LogoutClearsLocallyWhenTheServerCannotBeTold) {
  env.store_refresh("r");
  env.client->store_access_token("t");
  server.on("POST", "/v1/auth/logout", ScriptedAnswer{503, ""});
  testing::LogCapture logs;
  Reply r = run("auth_logout");
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(env.stored_refresh(), std::nullopt);
  auto events = logs.events_named("auth.logout_remote_failed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["level"], "WARN");
  EXPECT_EQ(events[0]["fields"]["code"], "SERVICE_UNAVAILABLE");
  EXPECT_EQ(mail->calls, (std::vector<std::optional<std::string>>{std::nullopt}));
  // The cache is empty too: the next access call needs a refresh token and has none.
  EXPECT_EQ(env.client->get_access_token().error().code, "UNAUTHENTICATED");
}

TEST_F(AccountCommands, LogoutWithNothingStoredSucceeds) {
  testing::LogCapture logs;
  Reply r = run("auth_logout");
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(logs.events_named("auth.logout_remote_failed").at(0)["fields"]["code"], "UNAUTHENTICATED");
}

TEST_F(AccountCommands, ApiRequestArguments) {
  env.client->store_access_token("t");
  server.on("GET", "/v1/graph/snapshots/5", ScriptedAnswer{200, R"({"id":"5"})"});
  server.on("POST", "/v1/scans", ScriptedAnswer{202, R"({"id":"s"})"});
  server.on("DELETE", "/v1/accounts/a", ScriptedAnswer{204, ""});
  server.on("GET", "/v1/me", ScriptedAnswer{200, R"({"id":"u"})"});

  Reply me = run("api_request", {{"route", "users.me"}});
  ASSERT_TRUE(me.ok);
  EXPECT_EQ(me.value, Json::parse(R"({"id":"u"})"));

  Reply number = run("api_request", {{"route", "graph.snapshots.get"}, {"params", {{"id", 5}}}});
  ASSERT_FALSE(number.ok);
  EXPECT_TRUE(number.value.is_string()) << "argument errors are plain text";
  EXPECT_NE(number.value.get<std::string>().find("invalid args `params` for command `api_request`"), std::string::npos);
  Reply text = run("api_request", {{"route", "graph.snapshots.get"}, {"params", {{"id", "5"}}}, {"query", nullptr}, {"body", nullptr}});
  EXPECT_EQ(text.value, Json::parse(R"({"id":"5"})"));

  EXPECT_TRUE(run("api_request", {{"route", 5}}).value.is_string());
  EXPECT_TRUE(run("api_request", {{"route", "users.me"}, {"query", "a=b"}}).value.is_string());
  EXPECT_TRUE(run("api_request", {{"route", "users.me"}, {"params", Json::array()}}).value.is_string());

  Reply empty_body = run("api_request", {{"route", "scans.start"}, {"body", Json::object()}, {"query", Json::object()}});
  EXPECT_TRUE(empty_body.ok);
  Reply null_body = run("api_request", {{"route", "scans.start"}, {"body", nullptr}});
  EXPECT_TRUE(null_body.ok);
  auto scans = server.requests_to("POST", "/v1/scans");
  EXPECT_EQ(scans.at(0).body, "{}");
  EXPECT_EQ(scans.at(0).header("content-type"), "application/json");
  EXPECT_EQ(scans.at(0).query, "");
  EXPECT_EQ(scans.at(1).body, "");
  EXPECT_FALSE(scans.at(1).has_header_ignoring_case("content-type"));
  EXPECT_FALSE(scans.at(1).query);

  EXPECT_TRUE(run("api_request", {{"route", "accounts.remove"}, {"params", {{"id", "a"}}}}).value.is_null());

  server.clear_requests();
  EXPECT_EQ(run("api_request", {{"route", "auth.login"}, {"body", {{"email", "x"}}}}).value["code"], "FORBIDDEN");
  EXPECT_EQ(run("api_request", {{"route", "GET /v1/me"}}).value["code"], "NOT_FOUND");
  EXPECT_TRUE(server.requests().empty());
}

// Everything a secret could be written to: every log line and every file under
// the application-data folder.
TEST_F(AccountCommands, NoSecretReachesTheLogOrTheDisk) {
  const std::string password = "Pa55word-that-must-stay-secret";
  const std::string access1 = "ACCESS-one-aaaaaaaaaaaaaaaaaaaaaaaaaaaa";
  const std::string access2 = "ACCESS-two-bbbbbbbbbbbbbbbbbbbbbbbbbbbb";
  const std::string refresh1 = "REFRESH-one-cccccccccccccccccccccccccccc";
  const std::string refresh2 = "REFRESH-two-dddddddddddddddddddddddddddd";
  const std::string reset = "RESETtokenRESETtokenRESETtokenRESET123";
  const std::string code = "918273";

  auto app_dir = platform::app_data_dir();
  ASSERT_TRUE(app_dir);
  std::filesystem::create_directories(*app_dir);
  auto settings = load_settings(*app_dir / "settings.json");
  Settings s = default_settings();
  s.api_base_url = server.origin();
  ASSERT_TRUE(save_settings(*settings, s));
  auto client = std::make_shared<ApiClient>(settings, env.secrets);
  state->settings = settings;
  state->api = client;
  state->session = client;

  testing::LogCapture logs;
  server.on("POST", "/v1/auth/login", ScriptedAnswer{200, R"({"twoFactorRequired":true,"challenge":"c"})"});
  server.on("POST", "/v1/auth/login/2fa", ScriptedAnswer{200, token_body(access1, "session-1", refresh1)});
  server.on("POST", "/v1/auth/refresh", ScriptedAnswer{200, token_body(access2, "session-1", refresh2)});
  server.on("POST", "/v1/auth/password/reset", ScriptedAnswer{204, ""});
  server.on("POST", "/v1/auth/logout", ScriptedAnswer{204, ""});
  int me_calls = 0;
  server.on("GET", "/v1/me", [&](const RecordedRequest&) {
    // The second read refuses the first token, which forces a refresh.
    return ++me_calls == 2 ? ScriptedAnswer{401, problem("UNAUTHENTICATED")} : ScriptedAnswer{200, R"({"id":"u"})"};
  });

  ASSERT_TRUE(run("auth_login", {{"email", "a@b.c"}, {"password", password}}).ok);
  ASSERT_TRUE(run("auth_login_2fa", {{"code", code}}).ok);
  ASSERT_TRUE(run("auth_status").ok);
  ASSERT_TRUE(run("auth_reset", {{"link", "https://x/?token=" + reset}, {"password", password}}).ok);
  ASSERT_TRUE(run("auth_logout").ok);
  ASSERT_FALSE(server.requests_to("POST", "/v1/auth/refresh").empty());

  std::string everything;
  for (const auto& line : logs.lines()) everything += line + "\n";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(*app_dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    everything += ss.str();
  }
  EXPECT_FALSE(logs.lines().empty());
  for (const auto& secret : {password, access1, access2, refresh1, refresh2, reset, code}) {
    EXPECT_EQ(everything.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace lomarin
