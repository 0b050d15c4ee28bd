// The header reader against servers that misbehave on purpose: each session ends
// with the reader's error (or its normal result), within its bounds.
#include <gtest/gtest.h>

#include <chrono>

#include "hostile_imap_server.hpp"
#include "mail/imap_reader.hpp"
#include "mail/mail_errors.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace lomarin::mail {
namespace {

using testing::Hostile;
using testing::HostileImapServer;

class HostileImapTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new testing::TempDir();
    pki = new testing::TestPki(testing::make_test_pki(dir->path()));
  }
  static void TearDownTestSuite() {
    delete pki;
    delete dir;
  }
  Result<FetchResult> fetch(HostileImapServer& server, std::optional<std::uint32_t> validity = std::nullopt,
                            std::optional<std::uint32_t> last = std::nullopt) {
    testing::ScopedEnv trust("SSL_CERT_FILE", pki->ca_cert.string());
    ImapOptions options;
    options.session_limit = std::chrono::seconds(3);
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
      {Hostile::SearchFlood, "SEARCH flood", kMailServerUnreachable},
      {Hostile::WrongName, "certificate with the wrong name", kMailServerUnreachable},
  };
  for (const auto& c : cases) {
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
  auto next = fetch(server, r->uid_validity, r->last_uid);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->last_uid, 4294967295u);
  EXPECT_EQ(next->fetched, 0u);
  auto cmds = server.commands();
  EXPECT_NE(std::find(cmds.begin(), cmds.end(), "UID SEARCH UID 4294967295:*"), cmds.end());
  EXPECT_EQ(std::count_if(cmds.begin(), cmds.end(), [](const std::string& s) { return s.rfind("UID FETCH", 0) == 0; }),
            1);
}

}  // namespace
}  // namespace lomarin::mail
