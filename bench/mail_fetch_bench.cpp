// Reading 5,000 header blocks from a loopback Dovecot with the header reader,
// against a bare floor measured in the same run: the same command sequence over
// one TLS connection, reading the answer bytes without parsing them. Also the
// process's peak memory growth during a read, and the classifier's rate on the
// same headers. Then a hostile mailbox: 1,000 messages whose header blocks are
// each just under 1 MiB, from a server of our own, against 1,000 small ones from
// the same server: the program's peak memory growth for each and their ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "dovecot_server.hpp"
#include "hostile_imap_server.hpp"
#include "mail/classifier.hpp"
#include "mail/imap_reader.hpp"
#include "mail/tls_socket_transport.hpp"
#include "support/peak_memory.hpp"
#include "support/temp_home.hpp"

using namespace lomarin;
using Clock = std::chrono::steady_clock;

namespace {

// These are the messages put into the mailbox and expected back from each read. The floor's FETCH
// batches also list UIDs 1 to this number.
constexpr int kMessages = 5000;
// An odd count, so that each median is one measured run. Here the median is index 5 / 2 = 2 of the
// sorted five.
constexpr int kRuns = 5;
const char* kUser = "bench@example.org";
// The password has a space in it, so it only works when quoted in LOGIN, as floor_run does.
const char* kPassword = "bench pass";

std::string header(int i) {
  // The last two subjects are MIME encoded words, so not every subject is plain ASCII text.
  static const char* subjects[] = {"Welcome to Shop", "Your weekly deals", "Reset your password",
                                   "New sign-in from Firefox on Linux", "Security alert", "Your order has shipped",
                                   "=?UTF-8?B?V2lsbGtvbW1lbg==?= =?UTF-8?B?IGJlaSBSYWR3ZXJrIQ==?=",
                                   "=?UTF-8?Q?Passwort_zur=C3=BCcksetzen?="};
  // The domain cycles over 250 values. For i = 1257, 1257 % 250 = 7 gives service7.example, the
  // broker domain below. 1257 % 8 = 1 picks "Your weekly deals", and 1257 % 3 = 0 adds a
  // List-Unsubscribe line.
  const std::string domain = "service" + std::to_string(i % 250) + ".example";
  std::string h;
  h += "Return-Path: <bounce-" + std::to_string(i) + "@mail." + domain + ">\r\n";
  // The Received and DKIM-Signature lines continue over tab-started folded lines. This gives each
  // block a realistic size and folding for the reader to handle.
  h += "Received: from mail." + domain + " (mail." + domain + " [192.0.2." + std::to_string(i % 250) +
       "])\r\n\tby mx.example.org with ESMTPS id abc" + std::to_string(i) + "\r\n\tfor <bench@example.org>; Tue, 01 Jul 2025 10:00:00 +0200\r\n";
  h += "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=" + domain +
       "; s=s1;\r\n\th=from:to:subject:date:message-id; bh=47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=;\r\n"
       "\tb=dGhpcyBpcyBub3QgYSByZWFsIHNpZ25hdHVyZSwganVzdCBzb21lIGJ5dGVzIHRvIG1ha2UgdGhlIGhlYWRlciBibG9jayByZWFsaXN0aWM=\r\n";
  h += "From: Service " + std::to_string(i % 250) + " <news@mail." + domain + ">\r\n";
  h += "To: bench@example.org\r\n";
  h += std::string("Subject: ") + subjects[i % 8] + "\r\n";
  // The minute is 10 + i % 50, so it always stays between 10 and 59 and has two digits.
  h += "Date: Tue, 01 Jul 2025 10:" + std::to_string(10 + i % 50) + ":00 +0200\r\n";
  h += "Message-ID: <" + std::to_string(i) + "." + domain + "@mail." + domain + ">\r\n";
  h += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n";
  if (i % 3 == 0) h += "List-Unsubscribe: <mailto:unsubscribe@" + domain + ">\r\n";
  return h + "\r\nBody text that the reader never fetches.\r\n";
}

// The floor: the reader's command sequence, answers read as bytes up to their tag.
double floor_run(std::uint16_t port, std::size_t& bytes_read) {
  const auto start = Clock::now();
  auto t = mail::connect_tls("127.0.0.1", port, Clock::now() + std::chrono::seconds(120));
  if (!t) return -1;
  auto& transport = **t;
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  // A 64 KiB read buffer. Only the last 4096 bytes read are kept in tail for the marker search.
  std::string buffer(1 << 16, '\0');
  std::string tail;
  bytes_read = 0;
  auto until = [&](const std::string& marker) {
    for (;;) {
      // The marker may already be in bytes read for an earlier marker, for example when the
      // greeting and more arrive in one read, so tail is searched before reading again.
      if (tail.find(marker) != std::string::npos) return true;
      auto n = transport.read_some(buffer.data(), buffer.size(), deadline);
      if (!n) return false;
      bytes_read += *n;
      tail.append(buffer.data(), *n);
      if (tail.find(marker) != std::string::npos) return true;
      // Trimming keeps each search short however long the answer is. Because the kept end of
      // earlier reads stays in front of new bytes, a marker split across two reads is still found.
      if (tail.size() > 4096) tail.erase(0, tail.size() - 4096);
    }
  };
  int tag = 0;
  auto command = [&](const std::string& text) {
    // Tags run B1, B2 and so on. Matching "\nB<n> " therefore finds this command's tagged
    // completion line and nothing left from an earlier answer.
    const std::string tag_text = "B" + std::to_string(++tag);
    tail = "\n";  // the answer's first line starts a line too
    (void)transport.write_all(tag_text + " " + text + "\r\n", deadline);
    // until gives false once read_some fails. The answer's bytes are counted into bytes_read, not
    // parsed.
    return until("\n" + tag_text + " ");
  };
  // Reads the server greeting before the first command.
  until("\r\n");
  command(std::string("LOGIN \"") + kUser + "\" \"" + kPassword + "\"");
  command("EXAMINE \"INBOX\"");
  command("UID SEARCH SINCE 1-Jan-2000");
  // Batches of 200 UIDs: first takes the values 1, 201 and so on up to 4801, so 25 FETCH commands
  // cover UIDs 1 to 5000.
  for (int first = 1; first <= kMessages; first += 200) {
    std::string set;
    for (int u = first; u < first + 200 && u <= kMessages; ++u) set += (set.empty() ? "" : ",") + std::to_string(u);
    command("UID FETCH " + set + " (UID RFC822.HEADER)");
  }
  command("LOGOUT");
  // The time includes the TLS connect and the LOGIN, as the reader's timed read does.
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The peak growth (KiB) and time of reading and classifying `count` messages
// from a server of our own; -1 when the read fails.
long hostile_read(lomarin::testing::Hostile mode, const lomarin::testing::TestPki& pki, std::uint32_t count, double& seconds) {
  lomarin::testing::HostileImapServer server(mode, pki, count);
  mail::ImapOptions options;
  // A longer session limit than main's 300 s. In the big mode, 1,000 blocks of just under 1 MiB
  // come to nearly 1,000 MiB to read.
  options.session_limit = std::chrono::seconds(600);
  // Made before the read starts, so its growth covers both the fetch and the classification.
  const lomarin::testing::PeakMemory peak;
  const auto start = Clock::now();
  auto result = mail::fetch_new_headers("127.0.0.1", server.port(), kUser, mail::ImapAuth::password(kPassword),
                                        std::nullopt, std::nullopt, options);
  if (!result || result->messages.size() != count) return -1;
  const auto findings = mail::classify_messages(result->messages, {}, kUser);
  seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Besides a failed or short read, any classification that does not give exactly one finding also
  // counts as a failed hostile read.
  return findings.size() == 1 ? peak.growth_kib() : -1;
}

bool hostile_headers() {
  constexpr std::uint32_t kHostileMessages = 1000;
  lomarin::testing::TempDir dir;
  const lomarin::testing::TestPki pki = lomarin::testing::make_test_pki(dir.path());
  // Overwrites the Dovecot CA set in main, because the hostile server presents a certificate from
  // this test PKI.
  setenv("SSL_CERT_FILE", pki.ca_cert.c_str(), 1);
  double small_s = 0, big_s = 0;
  // The small ones first and last: the baseline is the larger of the two.
  const long small_before = hostile_read(lomarin::testing::Hostile::SmallHeaders, pki, kHostileMessages, small_s);
  const long big = hostile_read(lomarin::testing::Hostile::BigHeaders, pki, kHostileMessages, big_s);
  // small_s is written by both small reads, so the printed small time is that of this later read.
  const long small_after = hostile_read(lomarin::testing::Hostile::SmallHeaders, pki, kHostileMessages, small_s);
  if (small_before < 0 || big < 0 || small_after < 0) {
    std::fprintf(stderr, "a hostile read failed\n");
    return false;
  }
  // The 1 KiB floor keeps the ratio from dividing by zero. For example, with small reads of 2048
  // and 3072 KiB and a big read of 40960 KiB, small is 3072 and the ratio is 13.33x.
  const long small = std::max({small_before, small_after, 1L});
  std::printf("hostile mailbox, %u messages: peak memory growth\n", kHostileMessages);
  std::printf("  small header blocks:         %.1f MB (%.2f s)\n", small / 1024.0, small_s);
  std::printf("  1 MiB header blocks:         %.1f MB (%.2f s; target under 64 MB)\n", big / 1024.0, big_s);
  std::printf("  ratio 1 MiB / small:         %.2fx\n", static_cast<double>(big) / small);
  return true;
}

// The same middle-of-sorted median as above, taken over kRuns samples.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  testing::DovecotServer server({{kUser, kPassword, ""}});
  if (!server.error().empty()) {
    std::fprintf(stderr, "no Dovecot: %s\n", server.error().c_str());
    return 1;
  }
  setenv("SSL_CERT_FILE", server.ca_cert().c_str(), 1);
  for (int i = 0; i < kMessages; ++i) server.add_message(kUser, header(i));

  mail::ImapOptions options;
  // A cap on one read session, longer than a 5,000-header read is expected to need.
  options.session_limit = std::chrono::seconds(300);
  auto read = [&] {
    return mail::fetch_new_headers("127.0.0.1", server.port(), kUser, mail::ImapAuth::password(kPassword),
                                   std::nullopt, std::nullopt, options);
  };
  // Once untimed: the server builds its index.
  auto warm = read();
  // Its messages are kept and used below as the classifier's input, so the classifier works on
  // headers the reader really returned.
  if (!warm || warm->messages.size() != static_cast<std::size_t>(kMessages)) {
    std::fprintf(stderr, "the warm-up read failed or missed messages\n");
    return 1;
  }

  std::vector<double> floors, reads;
  std::size_t floor_bytes = 0;
  long growth_kib = 0;
  for (int r = 0; r < kRuns; ++r) {
    // In each round the floor runs just before the reader. floor_bytes ends up holding the last
    // floor run's byte count.
    floors.push_back(floor_run(server.port(), floor_bytes));
    const lomarin::testing::PeakMemory peak;
    const auto start = Clock::now();
    auto result = read();
    reads.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    // A new PeakMemory per run, and the largest growth over the five reads is the one reported.
    growth_kib = std::max(growth_kib, peak.growth_kib());
    if (!result || result->messages.size() != static_cast<std::size_t>(kMessages)) {
      std::fprintf(stderr, "a read failed\n");
      return 1;
    }
  }
  const double floor_s = median(floors);
  const double read_s = median(reads);
  std::printf("headers read: %d per run, %zu answer bytes, median of %d runs\n", kMessages, floor_bytes, kRuns);
  std::printf("floor (bytes only):  %.3f s  (%.0f headers/s)\n", floor_s, kMessages / floor_s);
  std::printf("header reader:       %.3f s  (%.0f headers/s)\n", read_s, kMessages / read_s);
  // The floor time is divided by the reader time. For example, a floor of 0.8 s and a reader of
  // 1.0 s give 0.80x, and a value above 1 means the reader was faster.
  std::printf("throughput ratio reader/floor: %.2fx (target 0.8x or better)\n", floor_s / read_s);
  std::printf("peak memory growth during a read: %.1f MB (target under 64 MB)\n", growth_kib / 1024.0);

  const auto messages = warm->messages;
  // Only headers with i % 250 == 7 are sent from this domain, which is 20 of the 5,000.
  const std::set<std::string> brokers = {"service7.example"};
  std::size_t findings = 0;
  std::vector<double> classify;
  for (int r = 0; r < kRuns; ++r) {
    const auto start = Clock::now();
    findings = mail::classify_messages(messages, brokers, kUser).size();
    classify.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  const double c = median(classify);
  std::printf("classifier: %d messages in %.4f s (%.0f messages/s), %zu findings\n", kMessages, c, kMessages / c,
              findings);
  // The printed targets are not tested. The exit status is 1 only when a read or hostile read
  // fails.
  return hostile_headers() ? 0 : 1;
}
