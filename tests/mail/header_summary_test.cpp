#include "mail/header_summary.hpp"

#include <glib.h>
#include <gtest/gtest.h>

namespace lomarin::mail {
namespace {

constexpr std::int64_t kFallback = 1700000000;

TEST(HeaderSummary, SenderIsTheAddressOfTheLastFromHeader) {
  struct Case {
    const char* block;
    std::optional<std::string> sender;
  } cases[] = {
      {"From: Alice <alice@example.org>\r\n\r\n", "alice@example.org"},
      {"From: first@one.example\r\nFrom: Second <second@two.example>\r\n\r\n", "second@two.example"},
      {"From: a@one.example, b@two.example\r\n\r\n", "a@one.example"},
      {"From: Team: lead@team.example, dev@team.example;\r\n\r\n", "lead@team.example"},
      {"From: Empty:;, Full: x@full.example;\r\n\r\n", "x@full.example"},
      {"From: undisclosed-recipients:;\r\n\r\n", std::nullopt},
      {"Subject: no sender\r\n\r\n", std::nullopt},
      {"From:\r\n\r\n", std::nullopt},
      {"from: Lower Case <lc@example.org>\r\n\r\n", "lc@example.org"},
      {"From: Folded\r\n <folded@example.org>\r\n\r\n", "folded@example.org"},
      {"From : spaced@example.org\r\n\r\n", "spaced@example.org"},
      {"From: head@example.org\r\nnot a field\r\n\r\nFrom: body@example.org\r\n", "head@example.org"},
      {"From: lf@example.org\nSubject: bare line feeds\n\n", "lf@example.org"},
      // An encoded display name that decodes to an address is not the address.
      {"From: =?UTF-8?B?ZXZpbEBhdHRhY2tlci5leGFtcGxl?= <real@bank.example>\r\n\r\n", "real@bank.example"},
      {"From: =?UTF-8?Q?Support_<evil@attacker.example>?= <real@bank.example>\r\n\r\n", "real@bank.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    auto m = summarize_header(c.block, kFallback);
    if (!c.sender) {
      EXPECT_FALSE(m.has_value());
    } else {
      ASSERT_TRUE(m.has_value());
      EXPECT_EQ(m->sender, *c.sender);
    }
  }
}

// Senders on internationalised domains: the address comes out as written in the
// header, its "xn--" labels in whatever letter case they had, never turned into
// Unicode (which the classifier's ASCII domain check would refuse).
TEST(HeaderSummary, SenderOnAnInternationalisedDomainIsKeptAsWritten) {
  struct Case {
    const char* from;
    const char* sender;
  } cases[] = {
      {"info@xn--bckerei-mller-bfb28a.de", "info@xn--bckerei-mller-bfb28a.de"},
      {"Stadtwerke <noreply@xn--mnchen-3ya.stadtwerke-demo.de>", "noreply@xn--mnchen-3ya.stadtwerke-demo.de"},
      {"INFO@XN--MNCHEN-3YA.DE", "INFO@XN--MNCHEN-3YA.DE"},
      {"Info@Xn--Mnchen-3ya.De", "Info@Xn--Mnchen-3ya.De"},
      {"a@xn--BCKEREI-MLLER-BFB28A.de", "a@xn--BCKEREI-MLLER-BFB28A.de"},
      // Labels the IDN rules refuse (symbols) or that decode to nothing sensible.
      {"hi@xn--ls8h.la", "hi@xn--ls8h.la"},
      {"hi@xn--i-7iq.ws", "hi@xn--i-7iq.ws"},
      {"a@xn--abc.de", "a@xn--abc.de"},
      {"a@mail.xn--bckerei-mller-bfb28a.XN--P1AI", "a@mail.xn--bckerei-mller-bfb28a.XN--P1AI"},
      // Display names in every form beside such an address.
      {"=?UTF-8?Q?B=C3=A4ckerei_M=C3=BCller?= <info@xn--bckerei-mller-bfb28a.de>", "info@xn--bckerei-mller-bfb28a.de"},
      {"=?ISO-8859-1?B?QuRja2VyZWkgTfxsbGVy?= <info@xn--bckerei-mller-bfb28a.de>", "info@xn--bckerei-mller-bfb28a.de"},
      {"\"xn--Team, M\\\"unchen\" <a@xn--mnchen-3ya.de>", "a@xn--mnchen-3ya.de"},
      {"Bäckerei Müller <info@xn--bckerei-mller-bfb28a.de>", "info@xn--bckerei-mller-bfb28a.de"},
      {"Bäckerei\r\n <info@xn--bckerei-mller-bfb28a.de>", "info@xn--bckerei-mller-bfb28a.de"},
      {"info@xn--bckerei-mller-bfb28a.de (Bäckerei)", "info@xn--bckerei-mller-bfb28a.de"},
      // Groups, and an address list whose first address is the sender.
      {"Stadtwerke: noreply@xn--mnchen-3ya.stadtwerke-demo.de;", "noreply@xn--mnchen-3ya.stadtwerke-demo.de"},
      {"Leer:;, Team: a@xn--mnchen-3ya.de, b@other.example;", "a@xn--mnchen-3ya.de"},
      {"a@xn--mnchen-3ya.de, b@other.example", "a@xn--mnchen-3ya.de"},
      // Local parts are kept too, "xn--" and "%" included.
      {"xn--info@xn--mnchen-3ya.de", "xn--info@xn--mnchen-3ya.de"},
      {"a%25b%78@xn--mnchen-3ya.de", "a%25b%78@xn--mnchen-3ya.de"},
      {"\"Max Mustermann\"@xn--mnchen-3ya.de", "\"Max Mustermann\"@xn--mnchen-3ya.de"},
      // A domain written in Unicode stays as written (the classifier refuses it).
      {"info@bäckerei.de", "info@bäckerei.de"},
      {"plain@example.org", "plain@example.org"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    auto m = summarize_header(std::string("From: ") + c.from + "\r\nSubject: s\r\n\r\n", kFallback);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->sender, c.sender);
  }
}

TEST(HeaderSummary, SubjectIsDecodedAndTheLastOneCounts) {
  struct Case {
    const char* subject_lines;
    const char* subject;
  } cases[] = {
      {"Subject: plain\r\n", "plain"},
      {"Subject: first\r\nSubject: second\r\n", "second"},
      {"", ""},
      {"Subject: =?UTF-8?Q?Passwort_zur=C3=BCcksetzen?=\r\n", "Passwort zurücksetzen"},
      {"Subject: =?ISO-8859-1?Q?Gr=FC=DFe?=\r\n", "Grüße"},
      // Two base64 words, the first padded: both halves must survive.
      {"Subject: =?UTF-8?B?V2lsbGtvbW1lbg==?= =?UTF-8?B?IGJlaSBSYWR3ZXJrIQ==?=\r\n", "Willkommen bei Radwerk!"},
      {"Subject: =?UTF-8?B?V2lsbGtvbW1lbg==?=\r\n =?UTF-8?B?IGJlaSBSYWR3ZXJrIQ==?=\r\n", "Willkommen bei Radwerk!"},
      // Unpadded adjacent words join without the blank between them.
      {"Subject: =?UTF-8?B?YWJj?= =?UTF-8?B?ZGVm?=\r\n", "abcdef"},
      {"Subject: Folded\r\n subject\r\n", "Folded subject"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject_lines);
    auto m = summarize_header(std::string("From: a@b.example\r\n") + c.subject_lines + "\r\n", kFallback);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->subject, c.subject);
  }
}

// However long a header block's Subject and From are, what is kept of the message
// is bounded: the start of the decoded subject, and only a sender of a real length.
TEST(HeaderSummary, WhatIsKeptOfOneMessageIsBounded) {
  std::string umlauts;
  while (umlauts.size() < 200'000) umlauts += "\xC3\xA4";  // "ä", two bytes each
  std::string encoded;
  while (encoded.size() < 200'000) encoded += "=?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\r\n ";
  std::string folded;
  while (folded.size() < 200'000) folded += "Welcome to Shop\r\n ";
  struct Case {
    const char* name;
    std::string subject;
    std::string starts;
  } cases[] = {
      {"plain UTF-8", umlauts, "\xC3\xA4\xC3\xA4"},
      {"encoded words", encoded, "Gr\xC3\xBC\xC3\x9F" "eGr\xC3\xBC"},
      {"folded lines", folded, "Welcome to Shop Welcome to Shop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = summarize_header("From: a@b.example\r\nSubject: " + c.subject + "\r\n\r\n", kFallback);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->subject.rfind(c.starts, 0), 0u);
    EXPECT_LE(m->subject.size(), kMaxSubjectBytes);
    EXPECT_GT(m->subject.size(), kMaxSubjectBytes - 16);
    EXPECT_TRUE(g_utf8_validate(m->subject.data(), static_cast<gssize>(m->subject.size()), nullptr));
  }
  // A display name beside the address is fine up to the From value's bound; an
  // address longer than any real one is no sender.
  const std::string name(kMaxFromBytes - 32, 'n');
  auto named = summarize_header("From: \"" + name + "\" <a@b.example>\r\n\r\n", kFallback);
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->sender, "a@b.example");
  EXPECT_FALSE(summarize_header("From: \"" + std::string(300'000, 'n') + "\" <a@b.example>\r\n\r\n", kFallback));
  const std::string local(kMaxSenderBytes, 'x');
  EXPECT_FALSE(summarize_header("From: <" + local + "@b.example>\r\n\r\n", kFallback).has_value());
  EXPECT_TRUE(summarize_header("From: <" + local.substr(0, 200) + "@b.example>\r\n\r\n", kFallback).has_value());
}

// The size rule for the From value comes before the address parser, whose time
// grows with the value: each of these values would give a usable sender if it
// were parsed (the empty groups are skipped, the address after them is found), so
// no sender means the parser never saw it.
TEST(HeaderSummary, AnOversizedFromIsNoSenderWithoutBeingParsed) {
  auto groups = [](std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += "g:;, ";
    return out;
  };
  struct Case {
    const char* name;
    std::string from_value;
    std::optional<std::string> sender;
  } cases[] = {
      {"1 MiB of empty groups before an address", groups(1u << 20) + "x@full.example", std::nullopt},
      {"folded lines of empty groups before an address", [] {
         std::string v;
         while (v.size() < (1u << 20)) v += "g:;,\r\n ";
         return v + "x@full.example";
       }(), std::nullopt},
      {"just over the bound", groups(kMaxFromBytes) + "x@full.example", std::nullopt},
      {"within the bound", groups(kMaxFromBytes - 64) + "x@full.example", "x@full.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = summarize_header("From: " + c.from_value + "\r\nSubject: s\r\n\r\n", kFallback);
    if (!c.sender) {
      EXPECT_FALSE(m.has_value());
    } else {
      ASSERT_TRUE(m.has_value());
      EXPECT_EQ(m->sender, *c.sender);
    }
  }
  // The last From header counts: an oversized one after a good one leaves no sender.
  EXPECT_FALSE(summarize_header("From: a@b.example\r\nFrom: " + groups(1u << 20) + "x@full.example\r\n\r\n", kFallback));
}

TEST(HeaderSummary, DatesWithZonesAndTheFallback) {
  struct Case {
    const char* date_lines;
    std::int64_t date;
  } cases[] = {
      {"Date: Tue, 01 Jul 2025 10:00:00 +0200\r\n", 1751356800},
      {"Date: 1 Jul 2025 08:00:00 GMT\r\n", 1751356800},
      {"Date: Mon, 30 Jun 2025 23:00:00 -0900\r\n", 1751356800},
      {"Date: Tue, 01 Jul 2025 10:00:00 +0200\r\nDate: Wed, 02 Jul 2025 10:00:00 +0200\r\n", 1751443200},
      {"", kFallback},
      {"Date: not a date at all\r\n", kFallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date_lines);
    auto m = summarize_header(std::string("From: a@b.example\r\n") + c.date_lines + "\r\n", kFallback);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->date, c.date);
  }
}

TEST(HeaderSummary, AnyListUnsubscribeHeaderCounts) {
  EXPECT_TRUE(summarize_header("From: a@b.example\r\nList-Unsubscribe:\r\n\r\n", kFallback)->has_list_unsubscribe);
  EXPECT_TRUE(summarize_header("From: a@b.example\r\nlist-unsubscribe: <mailto:x@y.example>\r\n\r\n", kFallback)
                  ->has_list_unsubscribe);
  EXPECT_FALSE(summarize_header("From: a@b.example\r\nList-Id: <x>\r\n\r\n", kFallback)->has_list_unsubscribe);
}

TEST(HeaderSummary, BlocksWithoutAFinalBlankLineAndBinaryNoise) {
  auto m = summarize_header("From: a@b.example\r\nSubject: s", kFallback);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->subject, "s");
  std::string noise(4096, '\0');
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>(i * 37);
  (void)summarize_header(noise, kFallback);  // must not crash
}

}  // namespace
}  // namespace lomarin::mail
