// 64 concurrent api_request calls with a stale access token against a loopback
// server: how many refresh exchanges they cause (must be one) and the request
// rate, next to the same requests made by a bare libcurl multi handle with the same 64
// transfers in flight, in the same run.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <latch>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "account/account_commands.hpp"
#include "account/api_client.hpp"
#include "app/app_state.hpp"
#include "core/secret_store.hpp"
#include "core/settings.hpp"
#include "platform/secret_backends.hpp"
#include "support/http_test_server.hpp"
#include "support/temp_home.hpp"

using namespace lomarin;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWorkers = 64;
constexpr int kPerWorker = 40;

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// The floor: the same 64 x 40 requests made by one libcurl multi handle that keeps 64 transfers
// in flight at once (each of the 64 easy handles starts its next request as soon as its last one
// is done), so the comparison is with libcurl at the same concurrency, not with a loop.
double bare_curl(const std::string& url) {
  CURLM* multi = curl_multi_init();
  curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(kWorkers));
  curl_slist* headers = curl_slist_append(nullptr, "authorization: Bearer access-1");
  std::vector<CURL*> handles;
  std::vector<int> left(kWorkers, kPerWorker);
  for (int w = 0; w < kWorkers; ++w) {
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_setopt(h, CURLOPT_PRIVATE, reinterpret_cast<char*>(static_cast<intptr_t>(w)));
    handles.push_back(h);
  }
  int failures = 0;
  const auto t0 = Clock::now();
  for (CURL* h : handles) curl_multi_add_handle(multi, h);
  int running = 0;
  do {
    curl_multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* h = msg->easy_handle;
      long status = 0;
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
      if (msg->data.result != CURLE_OK || status != 200) ++failures;
      char* tag = nullptr;
      curl_easy_getinfo(h, CURLINFO_PRIVATE, &tag);
      const auto w = static_cast<size_t>(reinterpret_cast<intptr_t>(tag));
      curl_multi_remove_handle(multi, h);
      if (--left[w] > 0) {
        curl_multi_add_handle(multi, h);
        ++running;
      }
    }
    if (running > 0) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  } while (running > 0);
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  for (CURL* h : handles) curl_easy_cleanup(h);
  curl_slist_free_all(headers);
  curl_multi_cleanup(multi);
  if (failures) std::fprintf(stderr, "baseline: %d failures\n", failures);
  return kWorkers * kPerWorker / secs;
}

double through_api_request(AppState& state, int& failures_out) {
  std::latch start(kWorkers + 1);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWorkers; ++w) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (int i = 0; i < kPerWorker; ++i) {
        Invocation inv;
        inv.name = "api_request";
        inv.args = Json{{"route", "users.me"}, {"params", nullptr}, {"query", nullptr}, {"body", nullptr}};
        CommandCall call(inv);
        AccountContext account{state.api.get(), state.account_lock, state.pending_challenge, state.mail.get()};
        if (!cmd_api_request(call, account).ok) ++failures;
      }
    });
  }
  start.arrive_and_wait();
  const auto t0 = Clock::now();
  for (auto& t : threads) t.join();
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  failures_out = failures.load();
  return kWorkers * kPerWorker / secs;
}

}  // namespace

int main() {
  lomarin::testing::IsolatedHome home;
  lomarin::testing::HttpTestServer server;
  std::atomic<int> refreshes{0};
  server.on("POST", "/v1/auth/refresh", [&](const lomarin::testing::RecordedRequest&) {
    ++refreshes;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return lomarin::testing::ScriptedAnswer{200, R"({"accessToken":"access-1","sessionId":"s"})"};
  });
  server.on("GET", "/v1/me", lomarin::testing::ScriptedAnswer{200, R"({"id":"u-1","email":"a@b.c"})"});

  lomarin::testing::TempDir dir;
  Settings s = default_settings();
  s.api_base_url = server.origin();
  auto settings = std::make_shared<SettingsStore>(dir.path() / "settings.json", s);
  auto secrets = std::make_shared<SecretStore>(platform::make_memory_secret_backend());
  auto client = std::make_shared<ApiClient>(settings, secrets);
  if (!secrets->secret_set(client->refresh_entry_name(), "refresh-1")) return 1;
  AppState state;
  state.settings = settings;
  state.api = client;

  // Alternate the two so that neither profits from running second.
  double ours_best = 0, base_best = 0;
  int failures = 0;
  for (int round = 0; round < 3; ++round) {
    int f = 0;
    ours_best = std::max(ours_best, through_api_request(state, f));
    failures += f;
    base_best = std::max(base_best, bare_curl(server.origin() + "/v1/me"));
  }
  std::printf("api_request: %d workers x %d requests, stale token at start\n", kWorkers, kPerWorker);
  std::printf("  refresh exchanges: %d (must be 1)\n", refreshes.load());
  std::printf("  failures:          %d\n", failures);
  std::printf("  api_request:       %.0f requests/s\n", ours_best);
  std::printf("  libcurl multi, 64 at once: %.0f requests/s\n", base_best);
  std::printf("  ratio:             %.2fx (target >= 0.8x)\n", ours_best / base_best);
  return refreshes.load() == 1 && failures == 0 ? 0 : 1;
}
