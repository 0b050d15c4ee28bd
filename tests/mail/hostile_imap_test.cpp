// The header reader against servers that misbehave on purpose: each session ends
// with the reader's error (or its normal result), within its bounds.
#include <gtest/gtest.h>

#include <chrono>

#include "hostile_imap_server.hpp"
#include "mail/classifier.hpp"
#include "mail/imap_reader.hpp"
#include "mail/mail_errors.hpp"
#include "mail/tls_socket_transport.hpp"
#include "support/peak_memory.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace lomarin::mail {
namespace {

using testing::Hostile;
using testing::HostileImapServer;

class HostileImapTest : public ::testing::Test {
 protected:
  // One temporary directory and one test PKI serve every test in the suite; they are torn down in
  // the reverse order of creation.
  static void SetUpTestSuite() {
    dir = new testing::TempDir();
    pki = new testing::TestPki(testing::make_test_pki(dir->path()));
  }
  static void TearDownTestSuite() {
    delete pki;
    delete dir;
  }
  Result<FetchResult> fetch(HostileImapServer& server, std::optional<std::uint32_t> validity = std::nullopt,
                            std::optional<std::uint32_t> last = std::nullopt,
                            std::chrono::seconds limit = std::chrono::seconds(3)) {
    // The variable points at the test CA only while this call runs, so the reader trusts the
    // loopback certificate. Each call opens a new connection.
    testing::ScopedEnv trust("SSL_CERT_FILE", pki->ca_cert.string());
    ImapOptions options;
    options.session_limit = limit;
    return fetch_new_headers("127.0.0.1", server.port(), "a@b.example", ImapAuth::password("pw"), validity, last,
                             options);
  }

  static testing::TempDir* dir;
  static testing::TestPki* pki;
};

testing::TempDir* HostileImapTest::dir = nullptr;
testing::TestPki* HostileImapTest::pki = nullptr;

TEST_F(HostileImapTest, EachMisbehaviourEndsInItsError) {
  struct Case {
    Hostile mode;
    const char* name;
    const char* code;
  } cases[] = {
      {Hostile::Trickle, "trickle", kMailServerUnreachable},
      {Hostile::EndlessLine, "endless line", kMailServerUnreachable},
      {Hostile::HugeLiteral, "huge literal", kMailServerUnreachable},
      {Hostile::ByeAfterLogin, "BYE after login", kMailInboxUnavailable},
      {Hostile::CloseAtLogin, "close at login", kMailServerUnreachable},
      {Hostile::WrongName, "certificate with the wrong name", kMailServerUnreachable},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh server. The 20 s bound is well above the 3 s session limit that fetch
    // passes by default.
    SCOPED_TRACE(c.name);
    HostileImapServer server(c.mode, *pki);
    const auto start = std::chrono::steady_clock::now();
    auto r = fetch(server);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
}

TEST_F(HostileImapTest, NoUidValidityStillReadsAndResumesWhenBothAreAbsent) {
  HostileImapServer server(Hostile::NoUidValidity, *pki);
  auto r = fetch(server);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->uid_validity, std::nullopt);
  EXPECT_EQ(r->last_uid, 1u);
  ASSERT_EQ(r->messages.size(), 1u);
  // With no UID validity known and a last UID of 1, the reader must search from UID 2 on.
  auto next = fetch(server, std::nullopt, 1u);
  ASSERT_TRUE(next) << next.error();
  auto cmds = server.commands();
  EXPECT_NE(std::find(cmds.begin(), cmds.end(), "UID SEARCH UID 2:*"), cmds.end());
}

TEST_F(HostileImapTest, TheHighestUidIsReadOnceAndThenKeptAsTheResumePoint) {
  HostileImapServer server(Hostile::MaxUid, *pki);
  auto r = fetch(server);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->last_uid, 4294967295u);
  EXPECT_EQ(r->messages.size(), 1u);
  // The second session resumes at 4294967295, the highest 32-bit value, rather than overflowing to
  // 0.
  auto next = fetch(server, r->uid_validity, r->last_uid);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->last_uid, 4294967295u);
  EXPECT_EQ(next->fetched, 0u);
  auto cmds = server.commands();
  EXPECT_NE(std::find(cmds.begin(), cmds.end(), "UID SEARCH UID 4294967295:*"), cmds.end());
  // Commands from both sessions are kept, so a single UID FETCH shows that the UID already read is
  // not fetched again.
  EXPECT_EQ(std::count_if(cmds.begin(), cmds.end(), [](const std::string& s) { return s.rfind("UID FETCH", 0) == 0; }),
            1);
}

// Three million UIDs in one SEARCH answer (a line of some 24 MB): the reader keeps
// the 5000 highest and goes on to fetch them.
TEST_F(HostileImapTest, ASearchAnswerOfMillionsOfUidsIsReadToTheEnd) {
  HostileImapServer server(Hostile::SearchFlood, *pki);
  auto r = fetch(server, std::nullopt, std::nullopt, std::chrono::seconds(120));
  ASSERT_TRUE(r) << r.error();
  auto cmds = server.commands();
  std::vector<std::string> fetches;
  std::copy_if(cmds.begin(), cmds.end(), std::back_inserter(fetches),
               [](const std::string& s) { return s.rfind("UID FETCH", 0) == 0; });
  // The 5000 UIDs kept, 2995001 (3000000 - 5000 + 1) through 3000000, go out in 25 FETCH commands
  // in ascending order.
  ASSERT_EQ(fetches.size(), 25u);
  EXPECT_EQ(fetches.front().rfind("UID FETCH 2995001,2995002,", 0), 0u);
  EXPECT_NE(fetches.back().find(",3000000 (UID RFC822.HEADER)"), std::string::npos);
}

// Header blocks of 1 MiB each, with a 256 KiB display name and a subject of some
// 700 KiB: what a check keeps of each message stays small, so the program grows by
// a bounded amount however many such messages there are.
TEST_F(HostileImapTest, AThousandHeadersOfOneMebibyteKeepMemoryBounded) {
  // Streams 1000 blocks of about 1 MiB where peak memory can be measured, and 100 otherwise.
  const std::uint32_t count = testing::kPeakMemoryMeaningful ? 1000 : 100;
  HostileImapServer server(Hostile::BigHeaders, *pki, count);
  testing::PeakMemory peak;
  auto r = fetch(server, std::nullopt, std::nullopt, std::chrono::seconds(300));
  ASSERT_TRUE(r) << r.error();
  const auto findings = classify_messages(r->messages, {}, "a@b.example");
  // Growth is taken after classification, so it covers both reading and classifying.
  const long growth_kib = peak.growth_kib();

  EXPECT_EQ(r->fetched, count);
  ASSERT_EQ(r->messages.size(), count);
  for (const auto& m : r->messages) {
    ASSERT_EQ(m.sender, "hi@shop.example");
    // The string literal is split so the hex escape does not swallow the 'c' that follows, since
    // 'c' is a hex digit.
    ASSERT_EQ(m.subject.rfind("Welcome to Shop Passwort zur\xC3\xBC" "cksetzen and more", 0), 0u);
    ASSERT_LE(m.subject.size(), kMaxSubjectBytes);
  }
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].domain, "shop.example");
  EXPECT_EQ(findings[0].count, count);
  if (testing::kPeakMemoryMeaningful) {
    // 64 MiB is about a sixteenth of the roughly 1000 MiB of headers streamed.
    EXPECT_LT(growth_kib, 64 * 1024) << "the program grew by " << growth_kib / 1024 << " MiB";
  }
}

TEST_F(HostileImapTest, ASilentServerIsLeftAfterTheTimeOutOfOneOperation) {
  testing::SilentServer silent;
  TlsSocketOptions options;
  options.io_timeout = std::chrono::milliseconds(200);
  const auto start = std::chrono::steady_clock::now();
  // The overall deadline is 60 s, so failing within 10 s shows that the 200 ms per-operation
  // timeout ends the attempt.
  auto t = connect_tls("127.0.0.1", static_cast<std::uint16_t>(silent.port()),
                       std::chrono::steady_clock::now() + std::chrono::seconds(60), options);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().code, kMailServerUnreachable);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace lomarin::mail
