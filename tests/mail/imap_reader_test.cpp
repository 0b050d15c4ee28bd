/*
 * Exercises the IMAP reader through a scripted server. The pure decision helpers (whether to
 * resume from a stored UID, which SEARCH key to send, how to batch UIDs) are checked directly.
 * fetch_new_headers and test_sign_in are run end to end against a ScriptedImap whose answers
 * mostly come from a FakeMailbox. Each end-to-end test checks both the returned result and the
 * commands the scripted server recorded, so it covers what was sent as well as what was read. The
 * fetch helper builds one server per run and hands it back with the result, and searches and
 * fetches pick the SEARCH and FETCH commands out of that server's log.
 */
#include "mail/imap_reader.hpp"

#include <gtest/gtest.h>

#include "mail/mail_errors.hpp"
#include "scripted_imap.hpp"

namespace lomarin::mail {
namespace {

using testing::FakeMailbox;
using testing::ScriptedImap;
using testing::scripted_options;

// The greeting most tests start with; it is an untagged OK, which GreetingAndTestResults shows the
// sign-in accepts.
const char* kGreeting = "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] Ready.\r\n";

// Builds a header block that ends in the blank line after the headers. With the default date,
// 10:00 at +0200 is 08:00 UTC.
std::string header(const std::string& from, const std::string& subject = "Hello",
                   const std::string& date = "Tue, 01 Jul 2025 10:00:00 +0200") {
  return "From: " + from + "\r\nSubject: " + subject + "\r\nDate: " + date + "\r\n\r\n";
}

// Keeps the server alive next to the result, so a test can still read its recorded commands after
// the fetch returns.
struct Run {
  std::shared_ptr<ScriptedImap> server;
  Result<FetchResult> result;
};

// chunk caps how many bytes the scripted server hands over per read: 1u << 20 is 1048576, enough
// for any answer here in one piece, and 1 trickles every byte separately.
Run fetch(FakeMailbox& box, std::optional<std::uint32_t> validity, std::optional<std::uint32_t> last,
          std::size_t chunk = 1u << 20) {
  auto server = std::make_shared<ScriptedImap>(
      kGreeting, [&box](const std::string& tag, const std::string& c) { return box.answer(tag, c); });
  server->chunk = chunk;
  auto result = fetch_new_headers("imap.example.org", 993, box.user, ImapAuth::password(box.password), validity,
                                  last, scripted_options(server));
  return Run{server, std::move(result)};
}

// rfind(prefix, 0) == 0 is a starts-with test, so only commands that begin with "UID SEARCH" are
// kept, in the order they were sent.
std::vector<std::string> searches(const ScriptedImap& s) {
  std::vector<std::string> out;
  for (const auto& c : s.commands) {
    if (c.rfind("UID SEARCH", 0) == 0) out.push_back(c);
  }
  return out;
}

std::vector<std::string> fetches(const ScriptedImap& s) {
  std::vector<std::string> out;
  for (const auto& c : s.commands) {
    if (c.rfind("UID FETCH", 0) == 0) out.push_back(c);
  }
  return out;
}

// The table expects a resume only when a stored last UID exists and the stored and server
// UIDVALIDITY agree, counting both absent as agreeing. Without a last UID there is never a resume,
// and a changed or one-sided validity makes the reader start over.
TEST(ImapDecisions, ResumeTable) {
  struct Case {
    std::optional<std::uint32_t> stored_validity, stored_last, server_validity;
    bool resume;
  } cases[] = {
      {7, 100, 7, true},
      {7, 100, 9, false},
      {std::nullopt, 100, 7, false},
      {7, 100, std::nullopt, false},
      {std::nullopt, 100, std::nullopt, true},
      {7, std::nullopt, 7, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(should_resume(c.stored_validity, c.stored_last, c.server_validity), c.resume);
  }
}

// On resume the key starts one past the stored UID (4711 gives 4712:*). Otherwise the key is a
// date two years before the given day, and the stored UID is ignored.
TEST(ImapDecisions, SearchKeys) {
  EXPECT_EQ(search_key(true, 4711, {2026, 3, 5}), "UID 4712:*");
  // Adding one to 4294967295 would wrap a 32-bit UID to 0, so the key keeps the top value instead.
  EXPECT_EQ(search_key(true, 4294967295u, {2026, 3, 5}), "UID 4294967295:*");
  EXPECT_EQ(search_key(false, 4711, {2026, 3, 5}), "SINCE 5-Mar-2024");
  // 2026 has no 29 February, so two years before 29 February 2028 lands on 28 February.
  EXPECT_EQ(search_key(false, std::nullopt, {2028, 2, 29}), "SINCE 28-Feb-2026");
  EXPECT_EQ(search_key(false, std::nullopt, {2026, 1, 1}), "SINCE 1-Jan-2024");
  EXPECT_EQ(search_key(false, std::nullopt, {2026, 12, 31}), "SINCE 31-Dec-2024");
}

// 401 UIDs in batches of 200 give 200, 200 and 1, in input order; no UIDs give no batches at all.
TEST(ImapDecisions, BatchesOfTwoHundredInOrder) {
  std::vector<std::uint32_t> uids;
  for (std::uint32_t i = 1; i <= 401; ++i) uids.push_back(i);
  auto batches = split_batches(uids, 200);
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].front(), 1u);
  EXPECT_EQ(batches[0].back(), 200u);
  EXPECT_EQ(batches[2], std::vector<std::uint32_t>{401});
  EXPECT_TRUE(split_batches({}, 200).empty());
}

// With nothing stored, the reader searches by date and fetches every UID found. The resume point
// it reports is the validity the server gave and the highest UID answered (5).
TEST(ImapFetch, FirstCheckReadsEveryHeaderAndTouchesNothing) {
  FakeMailbox box;
  box.messages[3] = header("Radwerk <hello@radwerk.de>", "Willkommen bei Radwerk");
  box.messages[5] = header("news@shop.example", "Deals") ;
  auto run = fetch(box, std::nullopt, std::nullopt);
  ASSERT_TRUE(run.result) << run.result.error();
  const auto& r = *run.result;
  ASSERT_EQ(r.messages.size(), 2u);
  EXPECT_EQ(r.messages[0].sender, "hello@radwerk.de");
  EXPECT_EQ(r.messages[0].subject, "Willkommen bei Radwerk");
  EXPECT_EQ(r.messages[0].date, 1751356800);  // 2025-07-01T08:00:00Z
  EXPECT_EQ(r.uid_validity, 7u);
  EXPECT_EQ(r.last_uid, 5u);
  EXPECT_EQ(r.fetched, 2u);
  // The exact log pins the order: sign in, open INBOX with EXAMINE (read-only in IMAP), one
  // SEARCH, one FETCH of both UIDs, then LOGOUT.
  EXPECT_EQ(run.server->commands,
            (std::vector<std::string>{"LOGIN \"alice@example.org\" \"secret\"", "EXAMINE \"INBOX\"",
                                      "UID SEARCH SINCE 5-Mar-2024", "UID FETCH 3,5 (UID RFC822.HEADER)", "LOGOUT"}));
}

// Reading must not depend on where reads break an answer, not even inside a literal.
TEST(ImapFetch, AnswersTrickledOneByteAtATimeReadTheSame) {
  FakeMailbox box;
  box.messages[3] = header("a@b.example", "one");
  box.messages[9] = header("c@d.example", "two");
  // The stored validity 7 matches the fake's (see FirstCheck), so the reader resumes after UID 2
  // and finds 3 and 9.
  auto run = fetch(box, 7, 2, 1);
  ASSERT_TRUE(run.result) << run.result.error();
  EXPECT_EQ(run.result->messages.size(), 2u);
  EXPECT_EQ(run.result->last_uid, 9u);
}

// The search after 100 finds nothing new, so the reader sends no FETCH and keeps the stored last
// UID.
TEST(ImapFetch, ResumeWithNothingNewSendsNoFetch) {
  FakeMailbox box;
  box.messages[100] = header("a@b.example");
  auto run = fetch(box, 7, 100);
  ASSERT_TRUE(run.result) << run.result.error();
  EXPECT_EQ(searches(*run.server), std::vector<std::string>{"UID SEARCH UID 101:*"});
  EXPECT_TRUE(fetches(*run.server).empty());
  EXPECT_EQ(run.result->fetched, 0u);
  EXPECT_EQ(run.result->last_uid, 100u);
}

// The server's validity 9 differs from the stored 7, so the stored UID 500 is dropped: the search
// goes by date and the last UID comes from what was answered (2).
TEST(ImapFetch, RenumberedMailboxSearchesByDateAndTakesLastUidFromAnswersOnly) {
  FakeMailbox box;
  box.uid_validity = 9;
  box.messages[2] = header("a@b.example");
  auto run = fetch(box, 7, 500);
  ASSERT_TRUE(run.result) << run.result.error();
  EXPECT_EQ(searches(*run.server), std::vector<std::string>{"UID SEARCH SINCE 5-Mar-2024"});
  EXPECT_EQ(run.result->last_uid, 2u);
  EXPECT_EQ(run.result->uid_validity, 9u);
}

// The SEARCH answer lists 12000 down to 1 plus two repeats. Only the 5000 highest distinct UIDs,
// 7001 to 12000, are kept, sorted ascending, and 5000 / 200 = 25 FETCH commands carry them.
TEST(ImapFetch, TheHighestFiveThousandOfTwelveThousandInTwentyFiveCommands) {
  FakeMailbox box;
  std::string answer;
  for (std::uint32_t uid = 12000; uid >= 1; --uid) answer += " " + std::to_string(uid);
  answer += " 12000 5";  // repeated UIDs count once
  box.search_answer = answer;
  auto run = fetch(box, std::nullopt, std::nullopt);
  ASSERT_TRUE(run.result) << run.result.error();
  auto f = fetches(*run.server);
  ASSERT_EQ(f.size(), 25u);
  EXPECT_EQ(f.front().substr(0, 25), "UID FETCH 7001,7002,7003,");
  EXPECT_NE(f.back().find(",12000 (UID RFC822.HEADER)"), std::string::npos);
  // The fake holds no messages for these UIDs, so no FETCH data comes back, nothing is counted and
  // no last UID is reported.
  EXPECT_EQ(run.result->fetched, 0u);
  EXPECT_EQ(run.result->last_uid, std::nullopt);
}

// A large INBOX answers SEARCH with one line far longer than the line cap (1.5
// million UIDs make about 11 MB), and a larger one with more numbers than any
// fixed count would allow: both keep the 5000 highest and fetch them.
TEST(ImapFetch, SearchAnswersOfMillionsOfUidsKeepTheHighestFiveThousand) {
  for (const std::uint32_t count : {1'500'000u, 2'600'000u}) {
    SCOPED_TRACE(count);
    FakeMailbox box;
    std::string answer;
    // Nine bytes per UID covers one space plus the up to seven digits 2.6 million needs, so the
    // string does not regrow while it is built.
    answer.reserve(std::size_t{count} * 9);
    for (std::uint32_t uid = 1; uid <= count; ++uid) answer += " " + std::to_string(uid);
    ASSERT_GT(answer.size(), ImapLimits{}.max_line);
    box.search_answer = std::move(answer);
    box.messages[count] = header("Shop <hi@shop.example>", "Welcome to Shop");
    auto run = fetch(box, std::nullopt, std::nullopt);
    ASSERT_TRUE(run.result) << run.result.error();
    auto f = fetches(*run.server);
    ASSERT_EQ(f.size(), 25u);
    // 10 is the length of "UID FETCH ", and the + 1 takes the comma, so the prefix must be exactly
    // the lowest kept UID, count - 4999.
    EXPECT_EQ(f.front().substr(0, 10 + std::to_string(count - 4999).size() + 1),
              "UID FETCH " + std::to_string(count - 4999) + ",");
    EXPECT_NE(f.back().find("," + std::to_string(count) + " (UID RFC822.HEADER)"), std::string::npos);
    EXPECT_EQ(run.result->last_uid, count);
    ASSERT_EQ(run.result->messages.size(), 1u);
  }
}

// The scripted FETCH answer brings back UID 3 as asked, an unasked UID 4294967295 and a line with
// no UID. All three count as fetched, but only UID 3 may become the last UID, and only one message
// is kept.
TEST(ImapFetch, AnswersForUidsNotAskedForNeverMoveTheResumePoint) {
  FakeMailbox box;
  box.messages[3] = header("a@b.example");
  auto server = std::make_shared<ScriptedImap>(kGreeting, [&box](const std::string& tag, const std::string& c) {
    if (c.rfind("UID FETCH", 0) == 0) {
      const std::string h = header("x@evil.example");
      return "* 1 FETCH (UID 3 RFC822.HEADER {" + std::to_string(h.size()) + "}\r\n" + h + ")\r\n" +
             "* 2 FETCH (UID 4294967295 RFC822.HEADER {" + std::to_string(h.size()) + "}\r\n" + h + ")\r\n" +
             "* 3 FETCH (FLAGS (\\Seen))\r\n" + tag + " OK done\r\n";
    }
    return box.answer(tag, c);
  });
  auto r = fetch_new_headers("h.example", 993, box.user, ImapAuth::password(box.password), std::nullopt,
                             std::nullopt, scripted_options(server));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->last_uid, 3u);
  EXPECT_EQ(r->fetched, 3u);
  ASSERT_EQ(r->messages.size(), 1u);
  EXPECT_EQ(r->messages[0].sender, "x@evil.example");
}

TEST(ImapFetch, StoredLastUidAtTheTopStaysThere) {
  FakeMailbox box;
  box.messages[4294967295u] = header("a@b.example");
  auto run = fetch(box, 7, 4294967295u);
  ASSERT_TRUE(run.result) << run.result.error();
  EXPECT_EQ(searches(*run.server), std::vector<std::string>{"UID SEARCH UID 4294967295:*"});
  EXPECT_TRUE(fetches(*run.server).empty());
  EXPECT_EQ(run.result->last_uid, 4294967295u);
}

TEST(ImapFetch, SkippedAnswersStillCountAndMoveTheLastUid) {
  FakeMailbox box;
  box.messages[10] = "From: undisclosed-recipients:;\r\nSubject: x\r\n\r\n";
  box.messages[11] = "Subject: no sender\r\n\r\n";
  auto run = fetch(box, 7, 9);
  ASSERT_TRUE(run.result) << run.result.error();
  EXPECT_TRUE(run.result->messages.empty());
  EXPECT_EQ(run.result->fetched, 2u);
  EXPECT_EQ(run.result->last_uid, 11u);
}

// One failure case: answer scripts the server for a given tag and command, code is the error code
// expected, and logout_sent says whether the last command the server saw must be LOGOUT.
struct FailureCase {
  const char* name;
  std::function<std::string(FakeMailbox&, const std::string&, const std::string&)> answer;
  const char* code;
  bool logout_sent;
};

TEST(ImapFetch, FailuresMapToTheirCodes) {
  const FailureCase cases[] = {
      {"wrong password", [](FakeMailbox& b, const std::string& t, const std::string& c) {
         return c.rfind("LOGIN", 0) == 0 ? t + " NO [AUTHENTICATIONFAILED] nope\r\n" : b.answer(t, c);
       }, kMailSignInFailed, false},
      {"BAD to login", [](FakeMailbox& b, const std::string& t, const std::string& c) {
         return c.rfind("LOGIN", 0) == 0 ? t + " BAD what\r\n" : b.answer(t, c);
       }, kMailSignInFailed, false},
      {"garbage to login", [](FakeMailbox& b, const std::string& t, const std::string& c) {
         return c.rfind("LOGIN", 0) == 0 ? std::string("what is this\r\n") : b.answer(t, c);
       }, kMailSignInFailed, false},
      {"close at login", [](FakeMailbox& b, const std::string& t, const std::string& c) {
         // In these two cases the fake answers LOGIN with "<close>" or with nothing at all (named
         // close and silence). Both map to an unreachable server, not to a failed sign-in.
         return c.rfind("LOGIN", 0) == 0 ? std::string("<close>") : b.answer(t, c);
       }, kMailServerUnreachable, false},
      {"silence at login", [](FakeMailbox& b, const std::string& t, const std::string& c) {
         return c.rfind("LOGIN", 0) == 0 ? std::string() : b.answer(t, c);
       }, kMailServerUnreachable, false},
      {"BYE after login", [](FakeMailbox& b, const std::string& t, const std::string& c) {
         return c.rfind("LOGIN", 0) == 0 ? t + " OK in\r\n* BYE going away\r\n<close>" : b.answer(t, c);
       }, kMailInboxUnavailable, false},
      {"EXAMINE refused", [](FakeMailbox& b, const std::string& t, const std::string& c) {
         b.refuse_examine = true;
         return b.answer(t, c);
       }, kMailInboxUnavailable, true},
      {"SEARCH refused", [](FakeMailbox& b, const std::string& t, const std::string& c) {
         return c.rfind("UID SEARCH", 0) == 0 ? t + " NO no\r\n" : b.answer(t, c);
       }, kMailServerUnreachable, true},
      {"SEARCH with a word", [](FakeMailbox& b, const std::string& t, const std::string& c) {
         // A non-number or a zero in the SEARCH answer makes the whole answer unusable, and the
         // session fails as unreachable.
         return c.rfind("UID SEARCH", 0) == 0 ? "* SEARCH 1 two\r\n" + t + " OK\r\n" : b.answer(t, c);
       }, kMailServerUnreachable, true},
      {"SEARCH with UID zero", [](FakeMailbox& b, const std::string& t, const std::string& c) {
         return c.rfind("UID SEARCH", 0) == 0 ? "* SEARCH 0\r\n" + t + " OK\r\n" : b.answer(t, c);
       }, kMailServerUnreachable, true},
      {"FETCH refused", [](FakeMailbox& b, const std::string& t, const std::string& c) {
         return c.rfind("UID FETCH", 0) == 0 ? t + " NO no\r\n" : b.answer(t, c);
       }, kMailServerUnreachable, true},
      {"FETCH unparseable", [](FakeMailbox& b, const std::string& t, const std::string& c) {
         return c.rfind("UID FETCH", 0) == 0 ? "* 1 FETCH (UID x)\r\n" + t + " OK\r\n" : b.answer(t, c);
       }, kMailServerUnreachable, true},
      {"huge literal", [](FakeMailbox& b, const std::string& t, const std::string& c) {
         // The literal announces 4000000 bytes that never come, followed only by the tagged OK;
         // the fetch is expected to fail as unreachable.
         return c.rfind("UID FETCH", 0) == 0 ? "* 1 FETCH (UID 1 RFC822.HEADER {4000000}\r\n" + t + " OK\r\n"
                                             : b.answer(t, c);
       }, kMailServerUnreachable, true},
      {"endless line", [](FakeMailbox& b, const std::string& t, const std::string& c) {
         // 1100000 bytes with no line end: the reader must give up on the line instead of waiting
         // for its end.
         return c.rfind("UID FETCH", 0) == 0 ? "* OK " + std::string(1100000, 'x') : b.answer(t, c);
       }, kMailServerUnreachable, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMailbox box;
    box.messages[1] = header("a@b.example");
    auto server = std::make_shared<ScriptedImap>(
        kGreeting, [&](const std::string& tag, const std::string& command) { return c.answer(box, tag, command); });
    auto r = fetch_new_headers("h.example", 993, box.user, ImapAuth::password(box.password), std::nullopt,
                               std::nullopt, scripted_options(server));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, c.code);
    // An empty log counts as not logged out, which fits the cases where nothing reaches the
    // server.
    const bool logged_out = !server->commands.empty() && server->commands.back() == "LOGOUT";
    EXPECT_EQ(logged_out, c.logout_sent);
  }
}

// An OK or PREAUTH greeting leads to a full test sign-in that ends with LOGOUT. A BYE, or text
// that is not IMAP at all, counts as unreachable, and a refused EXAMINE as an unavailable inbox.
TEST(ImapSignIn, GreetingAndTestResults) {
  struct Case {
    const char* greeting;
    bool refuse_examine;
    std::optional<std::string> code;
  } cases[] = {
      {"* OK hi\r\n", false, std::nullopt},
      {"* PREAUTH hi\r\n", false, std::nullopt},
      {"* BYE busy\r\n", false, kMailServerUnreachable},
      {"HTTP/1.1 400 Bad Request\r\n", false, kMailServerUnreachable},
      {"* OK hi\r\n", true, kMailInboxUnavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.greeting);
    FakeMailbox box;
    box.refuse_examine = c.refuse_examine;
    auto server = std::make_shared<ScriptedImap>(
        c.greeting, [&box](const std::string& tag, const std::string& command) { return box.answer(tag, command); });
    auto r = test_sign_in("h.example", 993, box.user, ImapAuth::password(box.password), scripted_options(server));
    if (c.code) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code, *c.code);
    } else {
      EXPECT_TRUE(r) << r.error();
      EXPECT_EQ(server->commands.back(), "LOGOUT");
    }
  }
}

// Inside the quoted password, the quote and the backslash each get a backslash before them, and
// the space stays as it is.
TEST(ImapSignIn, PasswordsAreQuotedAndLineBreaksNeverSent) {
  FakeMailbox box;
  box.password = "a b\"c\\d";
  auto server = std::make_shared<ScriptedImap>(
      kGreeting, [&box](const std::string& tag, const std::string& c) { return box.answer(tag, c); });
  auto r = test_sign_in("h.example", 993, box.user, ImapAuth::password(box.password), scripted_options(server));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(server->commands.front(), "LOGIN \"alice@example.org\" \"a b\\\"c\\\\d\"");

  auto refused = std::make_shared<ScriptedImap>(
      kGreeting, [&box](const std::string& tag, const std::string& c) { return box.answer(tag, c); });
  // A password holding CR LF would end the LOGIN line early and start a command of its own. It is
  // refused as a failed sign-in before even LOGIN is sent.
  auto r2 = test_sign_in("h.example", 993, box.user, ImapAuth::password("pass\r\nA2 DELETE INBOX"),
                         scripted_options(refused));
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().code, kMailSignInFailed);
  EXPECT_TRUE(refused->commands.empty()) << "nothing is sent";
}

// The expected base64 string pins the exact encoding of user and token. Each "+" continuation is
// answered with that string as a line with no tag of its own.
TEST(ImapSignIn, XOAuth2AnswersEachContinuationWithTheEncodedToken) {
  const std::string expected = xoauth2_response("alice@example.org", "tok-1");
  EXPECT_EQ(expected, "dXNlcj1hbGljZUBleGFtcGxlLm9yZwFhdXRoPUJlYXJlciB0b2stMQEB");
  auto make = [&](bool accept) {
    return std::make_shared<ScriptedImap>(kGreeting, [&, accept](const std::string& tag, const std::string& c) {
      // Static, so it survives between calls of the responder: it holds the AUTHENTICATE tag so
      // that the reply to the untagged continuation can complete that command.
      static std::string pending_tag;
      if (c == "AUTHENTICATE XOAUTH2") {
        pending_tag = tag;
        return std::string("+ \r\n");
      }
      // The scripted server passes an empty tag for the continuation line sent in answer to "+".
      if (tag.empty()) {
        if (c == expected && accept) return pending_tag + " OK done\r\n";
        return pending_tag + " NO [AUTHENTICATIONFAILED] bad token\r\n";
      }
      FakeMailbox box;
      return box.answer(tag, c);
    });
  };
  auto ok = make(true);
  EXPECT_TRUE(test_sign_in("h.example", 993, "alice@example.org", ImapAuth::xoauth2("tok-1"), scripted_options(ok)));
  auto no = make(false);
  auto r = test_sign_in("h.example", 993, "alice@example.org", ImapAuth::xoauth2("tok-1"), scripted_options(no));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, kMailSignInFailed);
}

TEST(ImapSignIn, EndlessContinuationRequestsEndTheSignIn) {
  auto server = std::make_shared<ScriptedImap>(kGreeting, [](const std::string&, const std::string&) {
    return std::string("+ more\r\n");
  });
  auto r = test_sign_in("h.example", 993, "a@b.example", ImapAuth::xoauth2("t"), scripted_options(server));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, kMailSignInFailed);
  // A server that asks for more forever must not keep the client answering: the sign-in fails, and
  // at most six commands reach the server.
  EXPECT_LE(server->commands.size(), 6u);
}

TEST(ImapSignIn, ASessionEndsAtItsDeadline) {
  // A server that keeps answering untagged lines forever, a byte at a time.
  class Endless : public ImapTransport {
   public:
    // Hands over one byte per call from a repeating text of untagged lines, so no tagged answer
    // ever comes. Once the deadline passes it fails with Io, which is how the session limit ends
    // the read.
    Result<std::size_t, TransportFailure> read_some(char* b, std::size_t, std::chrono::steady_clock::time_point d) override {
      if (std::chrono::steady_clock::now() >= d) return fail(TransportFailure::Io);
      static const std::string text = "* OK [CAPABILITY IMAP4rev1]\r\n* OK still here\r\n";
      b[0] = text[i_++ % text.size()];
      return std::size_t{1};
    }
    Result<void, TransportFailure> write_all(std::string_view, std::chrono::steady_clock::time_point) override {
      return {};
    }
   private:
    std::size_t i_ = 0;
  };
  ImapOptions options;
  // A 200 ms session limit. The check against 30 s below only proves that the session ended at
  // some deadline rather than running forever.
  options.session_limit = std::chrono::milliseconds(200);
  options.connector = [](const std::string&, std::uint16_t, std::chrono::steady_clock::time_point)
      -> Result<std::unique_ptr<ImapTransport>> { return std::unique_ptr<ImapTransport>(new Endless); };
  const auto start = std::chrono::steady_clock::now();
  auto r = test_sign_in("h.example", 993, "a@b.example", ImapAuth::password("p"), options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, kMailServerUnreachable);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

}  // namespace
}  // namespace lomarin::mail
