// A vendor-API client wired to a loopback test server, with the real secure store
// over the in-memory backend and a clock the test can move.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "account/api_client.hpp"
#include "core/secret_store.hpp"
#include "core/settings.hpp"
#include "platform/secret_backends.hpp"
#include "support/temp_home.hpp"

namespace lomarin::testing {

struct ApiTestEnv {
  explicit ApiTestEnv(const std::string& origin, ApiClientOptions options = {},
                      std::shared_ptr<SecretBackend> backend = platform::make_memory_secret_backend()) {
    Settings s = default_settings();
    s.api_base_url = origin;
    settings = std::make_shared<SettingsStore>(dir.path() / "settings.json", s);
    secrets = std::make_shared<SecretStore>(std::move(backend));
    options.now = [this] { return std::chrono::steady_clock::now() + std::chrono::seconds(clock_offset.load()); };
    client = std::make_shared<ApiClient>(settings, secrets, std::move(options));
  }

  void store_refresh(const std::string& value) { ASSERT_TRUE(secrets->secret_set(client->refresh_entry_name(), value)); }
  std::optional<std::string> stored_refresh() {
    auto v = secrets->secret_get(client->refresh_entry_name());
    EXPECT_TRUE(v.ok());
    return v ? *v : std::nullopt;
  }

  TempDir dir;
  std::atomic<long long> clock_offset{0};
  std::shared_ptr<SettingsStore> settings;
  std::shared_ptr<SecretStore> secrets;
  std::shared_ptr<ApiClient> client;
};

inline std::string token_body(const std::string& access, const std::string& session = "s-1",
                              std::optional<std::string> refresh = std::nullopt) {
  std::string out = "{\"accessToken\":\"" + access + "\",";
  if (refresh) out += "\"refreshToken\":\"" + *refresh + "\",";
  return out + "\"sessionId\":\"" + session + "\"}";
}

inline std::string problem(const std::string& code) { return "{\"code\":\"" + code + "\",\"retryable\":false}"; }

}  // namespace lomarin::testing
