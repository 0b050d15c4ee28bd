/*
 * Checks the pieces the IMAP reader is built from, on fixed inputs. split_responses cuts raw bytes
 * into responses made of lines and literals under ImapLimits, and parse_fetch_answer reads the UID
 * and header out of one such response. The UIDVALIDITY parser, the SearchCollector that keeps the
 * highest UIDs from a SEARCH answer fed in pieces, and imap_quoted for command arguments are each
 * tested on their own.
 */
#include "mail/imap_protocol.hpp"

#include <gtest/gtest.h>

#include "mail/imap_client.hpp"

namespace lomarin::mail {
namespace {

// If the input does not split into exactly one response, the failures are recorded and an empty
// response is returned so the calling test can go on.
ImapResponse one(std::string_view bytes) {
  auto r = split_responses(bytes, ImapLimits{});
  EXPECT_TRUE(r);
  EXPECT_EQ(r ? r->size() : 0u, 1u);
  return r && !r->empty() ? (*r)[0] : ImapResponse{};
}

TEST(ImapResponses, LinesLiteralsAndTruncation) {
  // The literal takes exactly its 5 announced bytes, CRLF included. The ")" after it stays in the
  // same response as a second line.
  auto r = split_responses("* 1 FETCH (UID 5 RFC822.HEADER {5}\r\nab\r\nc)\r\nA1 OK done\r\n", ImapLimits{});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].lines, (std::vector<std::string>{"* 1 FETCH (UID 5 RFC822.HEADER {5}", ")"}));
  EXPECT_EQ((*r)[0].literals, std::vector<std::string>{"ab\r\nc"});
  EXPECT_EQ((*r)[1].lines, std::vector<std::string>{"A1 OK done"});

  // 10 bytes are announced but only 3 follow, so the input is refused. Empty input succeeds with
  // zero responses.
  EXPECT_FALSE(split_responses("* 1 FETCH (RFC822.HEADER {10}\r\nabc", ImapLimits{}));
  EXPECT_FALSE(split_responses("A1 OK no line end", ImapLimits{}));
  EXPECT_TRUE(split_responses("", ImapLimits{}));
}

TEST(ImapResponses, BoundsOnLinesLiteralsAndTheirNumber) {
  ImapLimits small;
  small.max_line = 16;
  small.max_literal = 4;
  small.max_literals = 2;
  // max_line counts bytes without the CRLF, so 16 is accepted and 17 is refused.
  EXPECT_EQ(split_responses(std::string(17, 'x') + "\r\n", small).error(), ImapFailure::Limit);
  EXPECT_TRUE(split_responses(std::string(16, 'x') + "\r\n", small));
  EXPECT_EQ(split_responses("* X {5}\r\n12345\r\n", small).error(), ImapFailure::Limit);
  // One response carrying three one-byte literals exceeds max_literals of 2.
  EXPECT_EQ(split_responses("* {1}\r\na{1}\r\nb{1}\r\nc\r\n", small).error(), ImapFailure::Limit);
}

TEST(ImapFetchAnswer, ValueForms) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> uid;
    std::optional<std::string> header;
  } cases[] = {
      {"* 1 FETCH (UID 5 RFC822.HEADER {3}\r\nabc)\r\n", 5, "abc"},
      {"* 1 FETCH (RFC822.HEADER \"q\\\"x\" UID 6)\r\n", 6, "q\"x"},
      {"* 1 FETCH (UID 7 RFC822.HEADER NIL)\r\n", 7, std::nullopt},
      {"* 1 FETCH (FLAGS (\\Seen (nested x)) UID 8 BODY[HEADER] {2}\r\nhi)\r\n", 8, "hi"},
      {"* 1 FETCH (BODY[HEADER.FIELDS (FROM)] {1}\r\nx UID 9)\r\n", 9, std::nullopt},
      {"* 1 fetch (uid 10)\r\n", 10, std::nullopt},
      {"* 1 FETCH ()\r\n", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto a = parse_fetch_answer(one(c.text));
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->has_value());
    EXPECT_EQ((*a)->uid, c.uid);
    EXPECT_EQ((*a)->header, c.header);
  }
  // Refused here: a UID without a value, UID 0, a UID above 4294967295, an unclosed list, a list
  // missing, a literal shorter than announced, and very deep nesting.
  for (const char* bad : {"* 1 FETCH (UID)\r\n", "* 1 FETCH (UID 0)\r\n", "* 1 FETCH (UID 4294967296)\r\n",
                          "* 1 FETCH (UID 5\r\n", "* 1 FETCH UID 5\r\n", "* 1 FETCH (RFC822.HEADER {9}\r\nabc)\r\n",
                          "* 1 FETCH (X ((((((((((((((((((((((((((((((((((((x)))))))))))))))))))))))))))))))))))\r\n"}) {
    SCOPED_TRACE(bad);
    auto parsed = split_responses(bad, ImapLimits{});
    if (!parsed) continue;  // already refused while reading
    auto a = parse_fetch_answer((*parsed)[0]);
    EXPECT_FALSE(a) << "accepted";
  }
  // A response that is not a FETCH succeeds with no answer, rather than failing.
  auto other = parse_fetch_answer(one("* 3 EXISTS\r\n"));
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->has_value());
}

TEST(ImapUidValidity, Forms) {
  EXPECT_EQ(*parse_uid_validity("* OK [UIDVALIDITY 1700000000] ok"), 1700000000u);
  EXPECT_EQ(*parse_uid_validity("* ok [uidvalidity 7] ok"), 7u);
  EXPECT_EQ(*parse_uid_validity("* OK [UIDNEXT 4] x"), std::nullopt);
  // 99999999999 does not fit in 32 bits, so it is an error, while a missing code gives an empty
  // result.
  EXPECT_FALSE(parse_uid_validity("* OK [UIDVALIDITY 99999999999] x"));
  EXPECT_FALSE(parse_uid_validity("* OK [UIDVALIDITY x] x"));
}

TEST(ImapSearch, CollectorKeepsTheHighestDistinctAboveTheFloor) {
  SearchCollector c(3, 10u);
  // Capacity 3 and floor 10. false means the piece may end mid-number, so "3" joins "0" from the
  // next piece to make 30. 5 falls under the floor, and the second 11 is a repeat.
  ASSERT_TRUE(c.feed(" 5 11 12 11 40 3", false));
  ASSERT_TRUE(c.feed("0 13", true));  // "30" split across two pieces
  EXPECT_EQ(c.uids(), (std::vector<std::uint32_t>{13, 30, 40}));
  // Once full, lower numbers and repeats of kept ones change nothing.
  SearchCollector full(3, std::nullopt);
  ASSERT_TRUE(full.feed(" 50 60 70 10 60 70 65 1", true));
  EXPECT_EQ(full.uids(), (std::vector<std::uint32_t>{60, 65, 70}));
  SearchCollector big(3, std::nullopt);
  EXPECT_EQ(big.feed(" 4294967296", true).error(), ImapFailure::Protocol);
  EXPECT_TRUE(SearchCollector(3, std::nullopt).feed(" 4294967295", true));
}

TEST(ImapQuoting, QuotedStrings) {
  EXPECT_EQ(imap_quoted("a b"), "\"a b\"");
  EXPECT_EQ(imap_quoted("q\"b\\"), "\"q\\\"b\\\\\"");
  EXPECT_EQ(imap_quoted("a\rb"), std::nullopt);
  EXPECT_EQ(imap_quoted("a\nb"), std::nullopt);
  // The length is given explicitly so the embedded NUL is part of the view.
  EXPECT_EQ(imap_quoted(std::string_view("a\0b", 3)), std::nullopt);
}

}  // namespace
}  // namespace lomarin::mail
