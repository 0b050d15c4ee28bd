// The browser sign-in: PKCE values, the authorization address, token requests
// against a provider of the tests' own, the ID-token address, the stored secret
// and its renewal, and whole sign-in runs through the loopback listener.
#include <gtest/gtest.h>

#include "core/strict_json.hpp"
#include "fake_oauth_provider.hpp"
#include "mail/browser_sign_in.hpp"
#include "mail/oauth_tokens.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace lomarin::mail {
namespace {

using namespace std::chrono_literals;
using testing::FakeOAuthProvider;
using testing::FetchingBrowser;
using testing::form_value;
using testing::make_id_token;

// Restores the run's sign-in setup after each test.
struct SetupGuard {
  explicit SetupGuard(std::shared_ptr<const OAuthSetup> s) { replace_oauth_setup_for_tests(std::move(s)); }
  ~SetupGuard() { replace_oauth_setup_for_tests(nullptr); }
};

bool urlsafe(const std::string& s) {
  for (char c : s) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) {
      return false;
    }
  }
  return true;
}

TEST(Pkce, TokensAndChallenge) {
  struct Case {
    std::size_t bytes;
    std::size_t chars;
  };
  for (const Case c : {Case{24, 32}, Case{48, 64}, Case{32, 43}, Case{1, 2}}) {
    const std::string a = random_urlsafe_token(c.bytes);
    const std::string b = random_urlsafe_token(c.bytes);
    EXPECT_EQ(a.size(), c.chars) << c.bytes;
    EXPECT_TRUE(urlsafe(a)) << a;
    if (c.bytes >= 24) {
      EXPECT_NE(a, b);
    }
  }
  // The example of RFC 7636, appendix B.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_EQ(pkce_challenge(random_urlsafe_token(48)).size(), 43u);
}

TEST(AuthorizeUrl, ParametersInOrderAndNoSecret) {
  OAuthSetup setup;
  const OAuthClientConfig config{"id 1", std::string("s3cret")};
  const std::string google = authorize_url(OAuthProvider::Google, setup, config, redirect_uri(OAuthProvider::Google, 5000),
                                           "ST", "CH", "me@example.com");
  EXPECT_EQ(google,
            "https://accounts.google.com/o/oauth2/v2/auth?client_id=id+1&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2F"
            "callback&response_type=code&scope=https%3A%2F%2Fmail.google.com%2F+openid+email&state=ST&code_challenge=CH"
            "&code_challenge_method=S256&login_hint=me%40example.com&access_type=offline&prompt=consent");
  const std::string microsoft = authorize_url(OAuthProvider::Microsoft, setup, config,
                                              redirect_uri(OAuthProvider::Microsoft, 61000), "ST", "CH", "a@b.c");
  EXPECT_EQ(microsoft,
            "https://login.microsoftonline.com/common/oauth2/v2.0/authorize?client_id=id+1&redirect_uri=http%3A%2F%2F"
            "localhost%3A61000%2Fcallback&response_type=code&scope=https%3A%2F%2Foutlook.office.com%2FIMAP."
            "AccessAsUser.All+offline_access+openid+email&state=ST&code_challenge=CH&code_challenge_method=S256&"
            "login_hint=a%40b.c");
  EXPECT_EQ(google.find("s3cret"), std::string::npos);
  EXPECT_EQ(microsoft.find("secret"), std::string::npos);
}

TEST(IdToken, AddressFromPayload) {
  struct Case {
    std::string name;
    std::string token;
    std::optional<std::string> address;
  };
  const std::string h = "eyJhbGciOiJSUzI1NiJ9.";
  const std::vector<Case> cases = {
      {"email in capitals", make_id_token(R"({"email":"Ann.Lee@Example.COM"})"), "ann.lee@example.com"},
      {"preferred username", make_id_token(R"({"preferred_username":"Bo@Outlook.com"})"), "bo@outlook.com"},
      {"email wins", make_id_token(R"({"preferred_username":"x@y.z","email":"e@f.g"})"), "e@f.g"},
      {"email null", make_id_token(R"({"email":null,"preferred_username":"x@y.z"})"), std::nullopt},
      {"email number", make_id_token(R"({"email":5})"), std::nullopt},
      {"neither", make_id_token(R"({"sub":"1"})"), std::nullopt},
      {"not an object", make_id_token(R"(["e@f.g"])"), std::nullopt},
      {"not json", make_id_token("email"), std::nullopt},
      {"no dot", "eyJlbWFpbCI6ImFAYi5jIn0", std::nullopt},
      {"payload only", h + "eyJlbWFpbCI6ImFAYi5jIn0", "a@b.c"},
      {"padded payload", h + "eyJlbWFpbCI6ImFAYi5jIn0==" + ".sig", "a@b.c"},
      {"standard alphabet", h + "eyJlbWFpbCI6ImFAYi5jIn0+.sig", std::nullopt},
      {"impossible length", h + "eyJlbWFpbCI6ImFAYi5jIn0a.sig", std::nullopt},
      {"non-ascii capitals stay", make_id_token("{\"email\":\"\xC3\x84" "A@b.c\"}"), "\xC3\x84" "a@b.c"},
  };
  for (const auto& c : cases) EXPECT_EQ(id_token_email(c.token), c.address) << c.name;
}

TEST(OAuthSecretText, WrittenCompactlyAndReadBack) {
  const SecretText text = serialize_oauth_secret(OAuthProvider::Microsoft, "r\"1");
  EXPECT_EQ(text.str(), R"({"provider":"microsoft","refresh":"r\"1"})");
  auto back = parse_oauth_secret(text.view());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->provider, OAuthProvider::Microsoft);
  EXPECT_EQ(back->refresh.str(), "r\"1");
  EXPECT_TRUE(parse_oauth_secret(R"(["google","r"])"));
  EXPECT_TRUE(parse_oauth_secret(R"({"refresh":"r","provider":"google","x":1})"));
  for (const char* bad : {"", "secret", R"({"provider":"google"})", R"({"provider":"app_password","refresh":"r"})",
                          R"({"provider":"google","refresh":null})", R"({"provider":"google","refresh":"a","refresh":"b"})"}) {
    EXPECT_FALSE(parse_oauth_secret(bad)) << bad;
  }
}

// --- token requests -------------------------------------------------------------

struct SmallForm : SecretForm {
  SmallForm() {
    add("grant_type", "refresh_token");
    add("refresh_token", "r t");
  }
};

TEST(TokenRequest, AnswersAndFailures) {
  testing::HttpTestServer server;
  OAuthSetup setup;
  setup.token_timeout = 500ms;
  struct Case {
    std::string name;
    testing::ScriptedAnswer answer;
    std::optional<std::string> code;
  };
  const std::vector<Case> cases = {
      {"tokens", {200, R"({"access_token":"A","refresh_token":"R","id_token":"I","x":[1]})"}, std::nullopt},
      {"bad request", {400, R"({"access_token":"A"})"}, "MAIL_SIGN_IN_FAILED"},
      {"server error", {500, ""}, "MAIL_SIGN_IN_FAILED"},
      {"redirect not followed", {302, "", "text/plain", {{"Location", "/elsewhere"}}}, "MAIL_SIGN_IN_FAILED"},
      {"empty object", {200, "{}"}, "OAUTH_FAILED"},
      {"not json", {200, "access_token=A"}, "OAUTH_FAILED"},
      {"number token", {200, R"({"access_token":1})"}, "OAUTH_FAILED"},
      {"repeated key", {200, R"({"access_token":"A","access_token":"B"})"}, "OAUTH_FAILED"},
  };
  for (const auto& c : cases) {
    server.clear_requests();
    server.on("POST", "/token", c.answer);
    auto reply = request_oauth_tokens(setup, server.origin() + "/token", SmallForm());
    if (c.code) {
      ASSERT_FALSE(reply) << c.name;
      EXPECT_EQ(reply.error().code, *c.code) << c.name;
      EXPECT_FALSE(reply.error().retryable);
    } else {
      ASSERT_TRUE(reply) << c.name;
      EXPECT_EQ(reply->access_token.str(), "A");
      ASSERT_TRUE(reply->refresh_token && reply->id_token);
      EXPECT_EQ(reply->refresh_token->str(), "R");
      EXPECT_EQ(reply->id_token->str(), "I");
    }
    const auto sent = server.requests_to("POST", "/token");
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(sent[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(sent[0].body, "grant_type=refresh_token&refresh_token=r+t");
  }
  EXPECT_TRUE(server.requests_to("GET", "/elsewhere").empty());
}

TEST(TokenRequest, SilentOrClosedEndpointIsNetworkUnavailable) {
  OAuthSetup setup;
  setup.token_timeout = 300ms;
  testing::SilentServer silent;
  auto slow = request_oauth_tokens(setup, silent.origin() + "/token", SmallForm());
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().code, "NETWORK_UNAVAILABLE");
  EXPECT_FALSE(slow.error().retryable);
  auto refused = request_oauth_tokens(setup, "http://127.0.0.1:1/token", SmallForm());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "NETWORK_UNAVAILABLE");
}

TEST(TokenRequest, HttpsCheckedAgainstTheGivenAuthorities) {
  testing::TempDir dir;
  const auto pki = testing::make_test_pki(dir.path());
  testing::HttpTestServer good(pki.loopback);
  good.on("POST", "/token", testing::ScriptedAnswer{200, R"({"access_token":"A"})"});
  testing::HttpTestServer wrong(pki.wrong_name);
  wrong.on("POST", "/token", testing::ScriptedAnswer{200, R"({"access_token":"A"})"});
  OAuthSetup setup;
  setup.ca_file = pki.ca_cert;
  EXPECT_TRUE(request_oauth_tokens(setup, good.origin() + "/token", SmallForm()));
  auto mismatch = request_oauth_tokens(setup, wrong.origin() + "/token", SmallForm());
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().code, "NETWORK_UNAVAILABLE");
  EXPECT_TRUE(wrong.requests().empty());
}

TEST(TokenRefresh, FormPairsAndRenewedSecret) {
  FakeOAuthProvider provider;
  for (bool with_secret : {false, true}) {
    SetupGuard guard(provider.setup(with_secret));
    provider.server().clear_requests();
    provider.refresh_token = "refresh-2";
    auto stored = parse_oauth_secret(R"({"provider":"google","refresh":"refresh-1"})");
    auto access = refresh_oauth_access(OAuthProvider::Google, *stored);
    ASSERT_TRUE(access);
    EXPECT_EQ(access->access_token.str(), "access-1");
    ASSERT_TRUE(access->new_secret);
    EXPECT_EQ(access->new_secret->str(), R"({"provider":"google","refresh":"refresh-2"})");
    const auto forms = provider.token_forms();
    ASSERT_EQ(forms.size(), 1u);
    FormPairs expected = {{"grant_type", "refresh_token"}, {"refresh_token", "refresh-1"}, {"client_id", "google-client"}};
    if (with_secret) expected.emplace_back("client_secret", "client-secret");
    EXPECT_EQ(forms[0], expected);
  }
  // No new refresh token: nothing to store. An ID token is ignored.
  SetupGuard guard(provider.setup(false));
  provider.issue_refresh_token = false;
  provider.id_token = make_id_token(R"({"email":"other@x.y"})");
  auto stored = parse_oauth_secret(R"({"provider":"microsoft","refresh":"r"})");
  auto access = refresh_oauth_access(OAuthProvider::Microsoft, *stored);
  ASSERT_TRUE(access);
  EXPECT_FALSE(access->new_secret);
}

TEST(TokenRefresh, WithoutConfigurationNothingIsSent) {
  FakeOAuthProvider provider;
  auto setup = std::make_shared<OAuthSetup>(*provider.setup(false));
  setup->google.reset();
  SetupGuard guard(setup);
  auto stored = parse_oauth_secret(R"({"provider":"google","refresh":"r"})");
  auto access = refresh_oauth_access(OAuthProvider::Google, *stored);
  ASSERT_FALSE(access);
  EXPECT_EQ(access.error().code, "OAUTH_NOT_CONFIGURED");
  EXPECT_TRUE(provider.server().requests().empty());
}

TEST(OAuthConfiguration, NoneByDefaultAndTakenFromTheEnvironment) {
  {
    testing::ScopedEnv a("LOMARIN_GOOGLE_CLIENT_ID", std::nullopt);
    testing::ScopedEnv b("LOMARIN_MICROSOFT_CLIENT_ID", std::nullopt);
    const OAuthSetup setup = oauth_setup_from_environment();
    EXPECT_FALSE(setup.google);
    EXPECT_FALSE(setup.microsoft);
    EXPECT_EQ(setup.google_endpoints.token, kGoogleTokenEndpoint);
  }
  testing::ScopedEnv a("LOMARIN_GOOGLE_CLIENT_ID", "gid");
  testing::ScopedEnv b("LOMARIN_GOOGLE_CLIENT_SECRET", "gsec");
  testing::ScopedEnv c("LOMARIN_MICROSOFT_CLIENT_ID", "");
  const OAuthSetup setup = oauth_setup_from_environment();
  ASSERT_TRUE(setup.google);
  EXPECT_EQ(setup.google->client_id, "gid");
  EXPECT_EQ(setup.google->client_secret, "gsec");
  EXPECT_FALSE(setup.microsoft);
}

// --- whole runs -------------------------------------------------------------------

struct SignInProbe {
  std::vector<std::string> users;
  std::vector<std::string> tokens;
  std::optional<AppError> answer;
  BrowserSignInHooks hooks(std::function<bool(const std::string&)> opener) {
    BrowserSignInHooks h;
    h.open_url = std::move(opener);
    h.test_sign_in = [this](const std::string& host, std::uint16_t port, const std::string& user,
                            const SecretText& token) -> Result<void> {
      EXPECT_EQ(host, "imap.example.com");
      EXPECT_EQ(port, 993);
      users.push_back(user);
      tokens.push_back(token.str());
      if (answer) return fail(*answer);
      return {};
    };
    h.callback_wait = 10s;
    return h;
  }
};

TEST(BrowserSignIn, GoogleRunStoresTheRefreshTokenUnderTheProvidersAddress) {
  FakeOAuthProvider provider;
  provider.id_token = make_id_token(R"({"email":"Real.User@Gmail.com"})");
  SetupGuard guard(provider.setup(true));
  FetchingBrowser browser;
  SignInProbe probe;
  auto result = browser_sign_in(OAuthProvider::Google, "imap.example.com", 993, "typed@gmail.com",
                                probe.hooks(browser.opener()));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->address, "real.user@gmail.com");
  EXPECT_EQ(result->secret.str(), R"({"provider":"google","refresh":"refresh-1"})");
  EXPECT_EQ(probe.users, std::vector<std::string>{"real.user@gmail.com"});
  EXPECT_EQ(probe.tokens, std::vector<std::string>{"access-1"});

  const auto auths = provider.authorizations();
  ASSERT_EQ(auths.size(), 1u);
  const std::string redirect = *form_value(auths[0], "redirect_uri");
  EXPECT_EQ(redirect.rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_EQ(form_value(auths[0], "login_hint"), "typed@gmail.com");
  EXPECT_EQ(form_value(auths[0], "state")->size(), 32u);
  const auto forms = provider.token_forms();
  ASSERT_EQ(forms.size(), 1u);
  ASSERT_EQ(forms[0].size(), 6u);
  EXPECT_EQ(forms[0][0], (std::pair<std::string, std::string>{"grant_type", "authorization_code"}));
  EXPECT_EQ(forms[0][1].first, "code");
  EXPECT_EQ(forms[0][2], (std::pair<std::string, std::string>{"redirect_uri", redirect}));
  EXPECT_EQ(forms[0][3], (std::pair<std::string, std::string>{"client_id", "google-client"}));
  EXPECT_EQ(forms[0][4].first, "code_verifier");
  EXPECT_EQ(forms[0][4].second.size(), 64u);
  EXPECT_EQ(forms[0][5], (std::pair<std::string, std::string>{"client_secret", "client-secret"}));
}

TEST(BrowserSignIn, MicrosoftRedirectsToLocalhost) {
  FakeOAuthProvider provider;
  provider.id_token = make_id_token(R"({"email":null,"preferred_username":"x@y.z"})");
  SetupGuard guard(provider.setup(false));
  SignInProbe probe;
  std::string page;
  {
    FetchingBrowser browser;
    auto result = browser_sign_in(OAuthProvider::Microsoft, "imap.example.com", 993, "me@outlook.com",
                                  probe.hooks(browser.opener()));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->address, "me@outlook.com");  // "email" is null: no address from the token
    EXPECT_EQ(result->secret.str(), R"({"provider":"microsoft","refresh":"refresh-1"})");
    const auto forms = provider.token_forms();
    ASSERT_EQ(forms.size(), 1u);
    EXPECT_EQ(forms[0].size(), 5u);
    EXPECT_EQ(form_value(provider.authorizations()[0], "redirect_uri")->rfind("http://localhost:", 0), 0u);
    EXPECT_FALSE(form_value(provider.authorizations()[0], "access_type"));
  }
}

TEST(BrowserSignIn, FailuresEndTheRun) {
  struct Case {
    std::string name;
    std::function<void(FakeOAuthProvider&, SignInProbe&)> arrange;
    std::string code;
    bool token_request_sent;
  };
  const std::vector<Case> cases = {
      {"provider refuses", [](FakeOAuthProvider& p, SignInProbe&) { p.redirect_extra = {{"error", "access_denied"}}; },
       "OAUTH_CANCELLED", false},
      {"no code", [](FakeOAuthProvider& p, SignInProbe&) { p.redirect_extra = {{"code", ""}}; }, "OAUTH_FAILED", false},
      {"token status 400",
       [](FakeOAuthProvider& p, SignInProbe&) { p.token_answer = testing::ScriptedAnswer{400, "{}"}; },
       "MAIL_SIGN_IN_FAILED", true},
      {"token reply {}", [](FakeOAuthProvider& p, SignInProbe&) { p.token_answer = testing::ScriptedAnswer{200, "{}"}; },
       "OAUTH_FAILED", true},
      {"no refresh token", [](FakeOAuthProvider& p, SignInProbe&) { p.issue_refresh_token = false; }, "OAUTH_FAILED",
       true},
      {"imap refuses",
       [](FakeOAuthProvider&, SignInProbe& s) { s.answer = AppError::make("MAIL_SIGN_IN_FAILED"); },
       "MAIL_SIGN_IN_FAILED", true},
  };
  for (const auto& c : cases) {
    FakeOAuthProvider provider;
    SignInProbe probe;
    c.arrange(provider, probe);
    SetupGuard guard(provider.setup(false));
    FetchingBrowser browser;
    auto result = browser_sign_in(OAuthProvider::Google, "imap.example.com", 993, "a@b.c",
                                  probe.hooks(browser.opener()));
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().code, c.code) << c.name;
    EXPECT_EQ(!provider.token_forms().empty(), c.token_request_sent) << c.name;
  }
}

TEST(BrowserSignIn, NoConfigurationOpensNothing) {
  auto setup = std::make_shared<OAuthSetup>();
  SetupGuard guard(setup);
  int opened = 0;
  SignInProbe probe;
  auto result = browser_sign_in(OAuthProvider::Google, "imap.example.com", 993, "a@b.c",
                                probe.hooks([&](const std::string&) { ++opened; return true; }));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "OAUTH_NOT_CONFIGURED");
  EXPECT_EQ(opened, 0);
}

TEST(BrowserSignIn, BrowserThatCannotOpenOrNeverReturns) {
  FakeOAuthProvider provider;
  SetupGuard guard(provider.setup(false));
  SignInProbe probe;
  auto unopened = browser_sign_in(OAuthProvider::Google, "imap.example.com", 993, "a@b.c",
                                  probe.hooks([](const std::string&) { return false; }));
  ASSERT_FALSE(unopened);
  EXPECT_EQ(unopened.error().code, "INTERNAL");

  std::string url;
  auto hooks = probe.hooks([&](const std::string& u) { url = u; return true; });
  hooks.callback_wait = 300ms;
  auto timed_out = browser_sign_in(OAuthProvider::Google, "imap.example.com", 993, "a@b.c", hooks);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().code, "OAUTH_TIMEOUT");
  EXPECT_TRUE(probe.users.empty());
  // The run's listener is gone with it.
  const auto redirect = form_value(form_decode(url.substr(url.find('?') + 1)), "redirect_uri");
  ASSERT_TRUE(redirect);
  EXPECT_TRUE(provider.token_forms().empty());
}

}  // namespace
}  // namespace lomarin::mail
