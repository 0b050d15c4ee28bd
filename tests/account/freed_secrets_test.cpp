// No copy of a password or token is left in memory handed back to the allocator:
// a sign-in (from its arguments, and from the page's raw message text) and a
// token refresh (from the server's raw answer) run through a stand-in transport
// while every block released with operator delete is searched for the secret
// before it is freed.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "account/account_commands.hpp"
#include "account/api_test_env.hpp"
#include "account/http_transport.hpp"
#include "core/secret_text.hpp"
#include "support/freed_blocks.hpp"

namespace {

// The password looked for; read by every release while a watch lives.
char g_needle[64];
std::size_t g_needle_size = 0;

bool contains(const unsigned char* block, std::size_t size, std::string_view needle) {
  if (needle.empty() || size < needle.size()) return false;
  return memmem(block, size, needle.data(), needle.size()) != nullptr;
}

// A released block holds the password when it holds its bytes (long enough to be
// told apart from chance), the JSON member that carries it, or a string object
// keeping it in its own short buffer (pointer to that buffer, length, bytes).
bool holds_password(const unsigned char* block, std::size_t size) {
  const std::string_view password(g_needle, g_needle_size);
  if (password.size() >= 8 && contains(block, size, password)) return true;
  char member[96];
  const int n = std::snprintf(member, sizeof member, "\"password\":\"%s\"", g_needle);
  if (n > 0 && contains(block, size, std::string_view(member, static_cast<std::size_t>(n)))) return true;
  for (std::size_t at = 0; password.size() < 16 && at + 32 <= size; at += 8) {
    const unsigned char* object = block + at;
    const void* data = nullptr;
    std::size_t length = 0;
    std::memcpy(&data, object, sizeof data);
    std::memcpy(&length, object + 8, sizeof length);
    if (data == object + 16 && length == password.size() && std::memcmp(object + 16, g_needle, length) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

namespace lomarin {
namespace {

using testing::ApiTestEnv;
using testing::token_body;

// Searches every released block for `password` while it lives.
class FreedBlockWatch {
 public:
  explicit FreedBlockWatch(std::string_view password) {
    EXPECT_LT(password.size(), sizeof g_needle);
    std::memset(g_needle, 0, sizeof g_needle);
    std::memcpy(g_needle, password.data(), password.size());
    g_needle_size = password.size();
    // Only once the needle is in place.
    watch_.emplace(holds_password);
  }
  int stop() { return watch_->stop(); }

 private:
  std::optional<freed_blocks::Watch> watch_;
};

// Answers the sign-in and "users.me" without a network; looks at the request
// where it lies and keeps no copy of it.
class StandInTransport : public HttpTransport {
 public:
  explicit StandInTransport(std::string_view password, WipedString refresh_answer = {})
      : password_(password), refresh_answer_(std::move(refresh_answer)) {}
  Result<HttpResponse, TransportFailure> perform(const HttpRequest& request) override {
    HttpResponse response;
    response.status = 200;
    if (request.url.ends_with("/v1/auth/login")) {
      if (request.json_body && std::string_view(*request.json_body).find(password_) != std::string_view::npos) {
        ++sign_ins_carrying_the_password;
      }
      response.body = WipedString(token_body("access-1", "s-1", "refresh-1"));
    } else if (request.url.ends_with("/v1/auth/refresh")) {
      ++refreshes;
      response.body = refresh_answer_;
    } else {
      response.body = WipedString(R"({"id":"u-1","email":"a@b.c"})");
    }
    return response;
  }
  std::atomic<int> sign_ins_carrying_the_password{0};
  std::atomic<int> refreshes{0};

 private:
  std::string_view password_;
  WipedString refresh_answer_;
};

struct Account {
  std::mutex lock;
  PendingChallenge challenge;
};

class FreedSecrets : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FreedSecrets, SignInLeavesNoPasswordInReleasedMemory) {
  // No quote or backslash: the password reads the same inside JSON.
  const std::string alphabet = "Qz7#kV9!mW2$pL4%xR8&nT3*yH6(bJ5)cF1-";
  std::string password;
  while (password.size() < GetParam()) password += alphabet.substr(0, GetParam() - password.size());

  auto transport = std::make_shared<StandInTransport>(password);
  ApiClientOptions options;
  options.transport = transport;
  ApiTestEnv env("https://api.example.test", options);
  Account account;
  AccountContext context{env.client.get(), account.lock, account.challenge, nullptr};

  Invocation inv;
  inv.name = "auth_login";
  inv.args = Json::object({{"email", "a@b.c"}, {"password", password}});
  int found = 0;
  {
    FreedBlockWatch watch(password);
    {
      CommandCall call(inv);
      Reply reply = cmd_auth_login(call, context);
      EXPECT_TRUE(reply.ok);
    }
    // What the dispatcher does with every command's arguments when it is done.
    cleanse_json(inv.args);
    found = watch.stop();
  }
  EXPECT_EQ(transport->sign_ins_carrying_the_password.load(), 1);
  EXPECT_EQ(found, 0) << "released blocks holding the " << GetParam() << "-byte password";
}

// A password of the given length, without quote or backslash, so that it reads
// the same inside JSON.
std::string password_of(std::size_t length) {
  const std::string alphabet = "Qz7#kV9!mW2$pL4%xR8&nT3*yH6(bJ5)cF1-";
  std::string password;
  while (password.size() < length) password += alphabet.substr(0, length - password.size());
  return password;
}

class FreedMessageSecrets : public ::testing::TestWithParam<std::size_t> {};

// From the page's message text as the command channel receives it: read, split
// into the command's name and arguments, and the read value wiped, as the channel
// does; then the sign-in itself.
TEST_P(FreedMessageSecrets, SignInMessageTextLeavesNoPasswordInReleasedMemory) {
  const std::string password = password_of(GetParam());
  auto transport = std::make_shared<StandInTransport>(password);
  ApiClientOptions options;
  options.transport = transport;
  ApiTestEnv env("https://api.example.test", options);
  Account account;
  AccountContext context{env.client.get(), account.lock, account.challenge, nullptr};
  WipedString message;
  message.reserve(256);
  message += R"({"cmd":"auth_login","args":{"email":"a@b.c","password":")";
  message += password;
  message += R"("}})";

  int found = 0;
  {
    FreedBlockWatch watch(password);
    {
      auto parsed = parse_strict_json(message);
      ASSERT_TRUE(parsed) << parsed.error();
      Invocation inv;
      inv.name = (*parsed)["cmd"].get<std::string>();
      inv.args = std::move((*parsed)["args"]);
      cleanse_json(*parsed);
      {
        CommandCall call(inv);
        Reply reply = cmd_auth_login(call, context);
        EXPECT_TRUE(reply.ok);
      }
      cleanse_json(inv.args);
    }
    found = watch.stop();
  }
  EXPECT_EQ(transport->sign_ins_carrying_the_password.load(), 1);
  EXPECT_EQ(found, 0) << "released blocks holding the " << GetParam() << "-byte password";
}

INSTANTIATE_TEST_SUITE_P(PasswordLengths, FreedMessageSecrets,
                         ::testing::Values(std::size_t{8}, std::size_t{15}, std::size_t{16}, std::size_t{24},
                                           std::size_t{40}),
                         [](const auto& p) { return "Bytes" + std::to_string(p.param); });

// Which part of the refresh answer is looked for in released blocks.
struct RefreshSecret {
  const char* name;
  bool access;             // the access token, else the new refresh token
  std::size_t from, size;  // the part of it looked for
};

class FreedRefreshSecrets : public ::testing::TestWithParam<RefreshSecret> {};

// From the server's raw answer to a refresh: a 600-character access token and a
// new refresh token go through the reader, the cache and the store.
TEST_P(FreedRefreshSecrets, RefreshAnswerLeavesNoTokenInReleasedMemory) {
  std::string access;
  while (access.size() < 600) access += "eyJhbGciOiJSUzI1NiJ9.aB3dE5fG7hJ9kL1mN3pQ5rS7tU9vW1xY3z_-";
  access.resize(600);
  const std::string refresh = password_of(40).replace(0, 8, "rEfReSh8");
  WipedString answer;
  answer.reserve(1024);
  answer += R"({"accessToken":")";
  answer += access;
  answer += R"(","refreshToken":")";
  answer += refresh;
  answer += R"(","sessionId":"s-2"})";

  auto transport = std::make_shared<StandInTransport>("", std::move(answer));
  ApiClientOptions options;
  options.transport = transport;
  ApiTestEnv env("https://api.example.test", options);
  env.store_refresh("refresh-before");
  const std::string& secret = GetParam().access ? access : refresh;
  const std::string needle = secret.substr(GetParam().from, GetParam().size);

  int found = 0;
  {
    FreedBlockWatch watch(needle);
    {
      auto me = env.client->call_route("users.me", {}, std::nullopt, std::nullopt, true);
      EXPECT_TRUE(me);
      if (me) cleanse_json(*me);
    }
    found = watch.stop();
  }
  EXPECT_EQ(transport->refreshes.load(), 1);
  EXPECT_EQ(env.stored_refresh(), refresh);
  EXPECT_EQ(found, 0) << "released blocks holding " << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Tokens, FreedRefreshSecrets,
                         ::testing::Values(RefreshSecret{"AccessTokenStart", true, 0, 40},
                                           RefreshSecret{"AccessTokenMiddle", true, 280, 40},
                                           RefreshSecret{"AccessTokenEnd", true, 560, 40},
                                           RefreshSecret{"RefreshToken", false, 0, 40}),
                         [](const auto& p) { return std::string(p.param.name); });

INSTANTIATE_TEST_SUITE_P(PasswordLengths, FreedSecrets, ::testing::Values(std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{40}),
                         [](const auto& p) { return "Bytes" + std::to_string(p.param); });

}  // namespace
}  // namespace lomarin
