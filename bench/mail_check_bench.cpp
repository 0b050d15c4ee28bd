// A first mailbox check of 5,000 messages end to end (fetch, classify, upload to a
// loopback vendor service), against the bare header fetch of the same mailbox in
// the same run. Reports the medians and the check's cost over the fetch.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <vector>

#include "core/runtime.hpp"
#include "dovecot_server.hpp"
#include "fake_vendor.hpp"
#include "mail/imap_reader.hpp"
#include "mail/mail_check.hpp"
#include "mail/mail_connect.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

using namespace lomarin;
using Clock = std::chrono::steady_clock;

namespace {

// Runs `work` on the runtime's blocking pool and waits for its result.
template <class F>
auto on_blocking_pool(Runtime& runtime, F work) {
  // The move-only packaged_task is held by a shared_ptr so the lambda posted to the pool can be
  // copied while all copies share the one task; the task stays alive as long as the pool holds the
  // lambda.
  auto task = std::make_shared<std::packaged_task<decltype(work())()>>(std::move(work));
  auto result = task->get_future();
  runtime.blocking().post([task] { (*task)(); });
  // get() blocks the calling thread until a pool thread has run the task, and it rethrows here
  // anything that work threw.
  return result.get();
}

// Takes the samples by value, so sorting leaves the caller's vector as it was. With the 7 runs
// below, index 7 / 2 = 3 is the fourth of seven sorted values, the true middle.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string message(int i) {
  static const char* subjects[] = {"Welcome to our shop", "Your weekly news", "New sign-in to your account",
                                   "Reset your password", "Hello"};
  // The sender domain cycles over 900 values and the subject over five. For i = 1906, the domain
  // is mail.sender106-bench.com and the subject is "Your weekly news".
  const std::string domain = "mail.sender" + std::to_string(i % 900) + "-bench.com";
  std::string m = "From: Sender <hi@" + domain + ">\r\nTo: bench@example.org\r\nSubject: " + subjects[i % 5] +
                  "\r\nDate: Tue, 01 Jul 2025 10:00:00 +0200\r\n";
  // Only messages with i % 5 == 1 get a List-Unsubscribe line, so exactly 1,000 of the 5,000 carry
  // one. For i = 1906, 1906 % 5 == 1, so it is one of them.
  if (i % 5 == 1) m += "List-Unsubscribe: <mailto:leave@" + domain + ">\r\n";
  // The Message-ID is built from i, so no two of the 5,000 messages share one.
  return m + "Message-ID: <" + std::to_string(i) + "@bench>\r\n\r\nBody.\r\n";
}

}  // namespace

int main() {
  lomarin::testing::IsolatedHome home;
  const std::string user = "bench@example.org";
  lomarin::testing::DovecotServer dovecot({{user, "bench-pass", ""}});
  // A non-empty error() means the Dovecot server did not start, and the bench stops with exit
  // status 1.
  if (!dovecot.error().empty()) {
    std::fprintf(stderr, "no Dovecot: %s\n", dovecot.error().c_str());
    return 1;
  }
  // Points SSL_CERT_FILE at the test server's CA certificate so that the TLS connections below
  // accept the loopback server's certificate.
  lomarin::testing::ScopedEnv trust("SSL_CERT_FILE", dovecot.ca_cert().string());
  for (int i = 0; i < 5000; ++i) dovecot.add_message(user, message(i));

  lomarin::testing::FakeVendor vendor;
  Runtime runtime(2, 4);
  mail::MailDeps deps;
  // The check does its work through this pool, and time_fetch posts its fetch to the same pool, so
  // both figures come from the same threads.
  deps.blocking = &runtime.blocking();
  auto service = mail::MailService::open(vendor.env.dir.path() / "data" / "mail.json", vendor.env.client);
  mail::ConnectInput input;
  input.provider = "imap";
  input.address = user;
  input.method = "app_password";
  input.password.emplace("bench-pass");
  input.host = "127.0.0.1";
  input.port = dovecot.port();
  auto connected = mail::connect_mailbox(*service, input, deps);
  if (!connected) {
    std::fprintf(stderr, "connect failed: %s\n", connected.error().code.c_str());
    return 1;
  }
  // connect_mailbox returns the new mailbox's record, and its "id" is what check_mailbox needs in
  // every round.
  const std::string id = (*connected)["id"];

  // An odd count, so that the median is one measured round and not an average of two.
  const int runs = 7;
  std::vector<double> fetch_ms, check_ms;
  std::uint64_t findings = 0;
  auto time_fetch = [&]() -> double {
    // On the blocking pool, where the check runs its fetch too.
    const auto t0 = Clock::now();
    auto fetched = on_blocking_pool(runtime, [&] {
      return mail::fetch_new_headers("127.0.0.1", dovecot.port(), user, mail::ImapAuth::password("bench-pass"),
                                     std::nullopt, std::nullopt);
    });
    const auto t1 = Clock::now();
    // A failed fetch, or one that does not return all 5,000 headers, gives -1. No real time can be
    // negative, so the callers test for < 0.
    if (!fetched || fetched->fetched != 5000) return -1;
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
  };
  auto time_check = [&]() -> double {
    // Forget the resume point so that each check is a first check.
    (void)service->update_mailboxes([](std::vector<mail::LocalMailbox>& list) {
      for (auto& m : list) {
        m.uid_validity.reset();
        m.last_uid.reset();
      }
    });
    const auto t0 = Clock::now();
    auto summary = mail::check_mailbox(*service, id, deps);
    const auto t1 = Clock::now();
    if (!summary || summary->messages != 5000) return -1;
    // Overwritten on every check, so the printed count is that of the last check.
    findings = summary->findings;
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
  };
  // A warm-up round of each, then the rounds in alternating order.
  if (time_fetch() < 0 || time_check() < 0) {
    std::fprintf(stderr, "the warm-up failed\n");
    return 1;
  }
  for (int r = 0; r < runs; ++r) {
    double f = 0, c = 0;
    // Even rounds fetch first and odd rounds check first, so neither figure always runs right
    // after the other has warmed the server.
    if (r % 2 == 0) {
      f = time_fetch();
      c = time_check();
    } else {
      c = time_check();
      f = time_fetch();
    }
    // A failed round ends the bench instead of being dropped, so both medians always come from all
    // seven rounds.
    if (f < 0 || c < 0) {
      std::fprintf(stderr, "a round failed\n");
      return 1;
    }
    fetch_ms.push_back(f);
    check_ms.push_back(c);
  }
  const double f = median(fetch_ms), c = median(check_ms);
  std::printf("first check of 5000 messages (%llu findings uploaded)\n", static_cast<unsigned long long>(findings));
  std::printf("  bare header fetch: median %.1f ms\n", f);
  std::printf("  whole check:       median %.1f ms\n", c);
  // With a fetch median of 400 ms and a check median of 500 ms, c / f is 1.250 and the added share
  // is (1.25 - 1) × 100 = 25.0 %.
  std::printf("  check / fetch:     %.3f (the classifier and the upload add %.1f %%)\n", c / f, (c / f - 1) * 100);
  return 0;
}
