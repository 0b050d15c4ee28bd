#include "mail/classifier.hpp"

#include <set>

#include <gtest/gtest.h>

#include "mail/header_summary.hpp"

namespace lomarin::mail {
namespace {

FetchedMessage msg(std::string sender, std::string subject, std::int64_t date = 100, bool unsubscribe = false) {
  return FetchedMessage{std::move(sender), std::move(subject), date, unsubscribe};
}

TEST(Classifier, SenderDomainTable) {
  struct Case {
    const char* sender;
    std::optional<std::string> domain;
  } cases[] = {
      {"Shop <News@Mail.Shop.CO.UK.>", "mail.shop.co.uk"},
      {"a@b.example", "b.example"},
      {"  a@b.example\u00a0", "b.example"},
      {"x@y@last.example", "last.example"},
      {"<a@b.example> trailing <c@d.example>", "d.example"},
      {"a@b.example> <", std::nullopt},
      {"no at sign", std::nullopt},
      {"a@localhost", std::nullopt},
      {"a@-", std::nullopt},
      {"a@under_score.example", std::nullopt},
      {"a@bücher.example", std::nullopt},
      {"a@", std::nullopt},
      {"a@...", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sender);
    EXPECT_EQ(sender_domain(c.sender), c.domain);
  }
}

TEST(Classifier, RegistrableDomainsFollowThePublicSuffixList) {
  struct Case {
    const char* domain;
    std::optional<std::string> registrable;
  } cases[] = {
      {"mail.shop.co.uk", "shop.co.uk"},
      {"news.example.com", "example.com"},
      {"co.uk", std::nullopt},
      {"com", std::nullopt},
      {"someone.github.io", "someone.github.io"},  // the list's private section
      {"github.io", std::nullopt},
      {"a.b.notarealtld", "b.notarealtld"},      // the implicit "*" rule
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain);
    EXPECT_EQ(registrable_domain(c.domain), c.registrable);
  }
}

TEST(Classifier, KindsInRuleOrder) {
  struct Case {
    FetchedMessage message;
    std::optional<std::string> kind;  // "kind/category"
  } cases[] = {
      {msg("a@shop.example", "Reset your password and check the new sign-in"), "security_alert/password_reset"},
      {msg("a@shop.example", "New sign-in from Firefox"), "security_alert/new_sign_in"},
      {msg("a@shop.example", "Ihr PASSWORT WURDE GEÄNDERT"), "security_alert/security_notice"},
      {msg("a@shop.example", "an unauthorized attempt"), "security_alert/security_notice"},
      {msg("a@shop.example", "WELCOME TO Shop"), "account"},
      {msg("a@shop.example", "Willkommen bei Radwerk!"), "account"},
      {msg("a@shop.example", "Our deals", 1, true), "newsletter"},
      {msg("a@shop.example", "Our deals", 1, false), std::nullopt},
      {msg("friend@gmail.com", "Welcome to my party", 1, true), std::nullopt},
      {msg("friend@mail.gmx.net", "welcome to"), std::nullopt},
      {msg("x@people.broker.example", "Welcome to", 1, true), "broker"},
      {msg("x@co.uk", "welcome to"), std::nullopt},
      {msg("nobody", "welcome to"), std::nullopt},
  };
  const std::set<std::string> brokers = {"broker.example"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.sender + " / " + c.message.subject);
    auto found = classify_messages({c.message}, brokers, {});
    if (!c.kind) {
      EXPECT_TRUE(found.empty());
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    std::string name(kind_name(found[0].kind));
    if (found[0].kind.type == FindingKind::Type::SecurityAlert) name += "/" + std::string(category_name(found[0].kind.category));
    EXPECT_EQ(name, *c.kind);
  }
}

// From the header block to the finding: senders on internationalised domains, in
// their ASCII form, are classified like any other.
TEST(Classifier, HeaderBlocksOfInternationalisedSendersGiveFindings) {
  struct Case {
    const char* header;
    std::string finding;  // "domain/kind"
  } cases[] = {
      {"From: =?UTF-8?Q?B=C3=A4ckerei_M=C3=BCller?= <info@xn--bckerei-mller-bfb28a.de>\r\n"
       "Subject: Welcome to Bäckerei Müller\r\n",
       "xn--bckerei-mller-bfb28a.de/account"},
      {"From: noreply@xn--mnchen-3ya.stadtwerke-demo.de\r\nSubject: Ihre Abrechnung\r\nList-Unsubscribe: <x>\r\n",
       "stadtwerke-demo.de/newsletter"},
      {"From: INFO@XN--MNCHEN-3YA.DE\r\nSubject: Welcome to München\r\n", "xn--mnchen-3ya.de/account"},
      {"From: Team <Security@Mail.Xn--Bckerei-Mller-Bfb28a.De>\r\nSubject: New sign-in\r\n",
       "xn--bckerei-mller-bfb28a.de/security_alert"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    auto m = summarize_header(std::string(c.header) + "\r\n", 100);
    ASSERT_TRUE(m.has_value());
    auto found = classify_messages({*m}, {}, {});
    EXPECT_EQ(found.size(), 1u);
    if (found.size() != 1) continue;
    EXPECT_EQ(found[0].domain + "/" + std::string(kind_name(found[0].kind)), c.finding);
  }
}

// Mail from the mailbox's own address (a forward to oneself) is the user's own,
// whatever the letter case or the form of the domain; anyone else, even at the
// same domain, is classified as before.
TEST(Classifier, MailFromTheMailboxOwnAddressIsNoService) {
  struct Case {
    const char* own;
    FetchedMessage message;
    std::optional<std::string> finding;  // "domain/kind"
  } cases[] = {
      {"alice@example.net", msg("alice@example.net", "Fwd: Welcome to Figma"), std::nullopt},
      {"alice@example.net", msg("ALICE@Example.NET", "WG: Passwort zurücksetzen"), std::nullopt},
      {"alice@example.net", msg("Alice <Alice@EXAMPLE.net.>", "Fwd: New sign-in", 1, true), std::nullopt},
      {"alice@example.net", msg("x@people.broker.example", "Welcome"), "broker.example/broker"},
      {"x@people.broker.example", msg("X@People.Broker.Example", "Welcome"), std::nullopt},
      {"max@münchen.de", msg("MAX@XN--MNCHEN-3YA.DE", "WG: Passwort zurücksetzen"), std::nullopt},
      {"max@xn--mnchen-3ya.de", msg("Max@Xn--Mnchen-3ya.De", "Fwd: Welcome to Figma"), std::nullopt},
      {"me@i\u2764.ws", msg("me@xn--i-7iq.ws", "Fwd: Welcome to Figma"), std::nullopt},
      // Other senders, some very like the own address.
      {"alice@example.net", msg("bob@example.net", "Fwd: Welcome to Figma"), "example.net/account"},
      {"alice@example.net", msg("alice@mail.example.net", "Welcome to Mail"), "example.net/account"},
      {"alice@example.net", msg("xalice@example.net", "Welcome to Mail"), "example.net/account"},
      {"alice@example.net", msg("alice@example.net.evil.example", "Welcome to Evil"), "evil.example/account"},
      {"alice@example.net", msg("team@figma.com", "Welcome to Figma"), "figma.com/account"},
      {"max@münchen.de", msg("max@xn--mnchen-4ya.de", "Welcome to Mail"), "xn--mnchen-4ya.de/account"},
      {"", msg("team@figma.com", "Welcome to Figma"), "figma.com/account"},
      {"not an address", msg("not an address", "Welcome to Figma"), std::nullopt},
  };
  const std::set<std::string> brokers = {"broker.example"};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.own) + " / " + c.message.sender + " / " + c.message.subject);
    auto found = classify_messages({c.message}, brokers, c.own);
    std::optional<std::string> finding;
    if (!found.empty()) finding = found[0].domain + "/" + std::string(kind_name(found[0].kind));
    EXPECT_LE(found.size(), 1u);
    EXPECT_EQ(finding, c.finding);
  }
}

TEST(Classifier, BrokersMatchOnlyTheExactRegistrableDomain) {
  const auto m = msg("x@people.broker.example", "hello", 1, true);
  EXPECT_EQ(classify_messages({m}, {"Broker.example"}, {})[0].kind.type, FindingKind::Type::Newsletter);
  EXPECT_EQ(classify_messages({m}, {"people.broker.example"}, {})[0].kind.type, FindingKind::Type::Newsletter);
}

TEST(Classifier, AggregatesPerDomainAndKindInOutputOrder) {
  std::vector<FetchedMessage> messages = {
      msg("n@shop.example", "Deals 1", 300, true),
      msg("n@shop.example", "Deals 2", 100, true),
      msg("w@shop.example", "Welcome to Shop", 200),
      msg("n@mail.shop.example", "Deals 3", 500, true),
      msg("a@alpha.example", "Security alert", 50),
      msg("a@alpha.example", "Password reset", 60),
      msg("a@alpha.example", "Broker", 70, true),
  };
  auto found = classify_messages(messages, {"alpha.example"}, {});
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0], (MailFinding{"alpha.example", 50, 70, 3, FindingKind::broker()}));
  EXPECT_EQ(found[1], (MailFinding{"shop.example", 200, 200, 1, FindingKind::account()}));
  EXPECT_EQ(found[2], (MailFinding{"shop.example", 100, 500, 3, FindingKind::newsletter()}));

  auto alerts = classify_messages({msg("a@z.example", "security alert", 5), msg("a@z.example", "password reset", 6),
                                   msg("a@z.example", "new login", 7), msg("a@z.example", "welcome to", 8)},
                                  {}, {});
  ASSERT_EQ(alerts.size(), 4u);
  EXPECT_EQ(alerts[0].kind.type, FindingKind::Type::Account);
  EXPECT_EQ(alerts[1].kind.category, AlertCategory::PasswordReset);
  EXPECT_EQ(alerts[2].kind.category, AlertCategory::NewSignIn);
  EXPECT_EQ(alerts[3].kind.category, AlertCategory::SecurityNotice);
  EXPECT_TRUE(classify_messages({}, {}, {}).empty());
}

TEST(Classifier, FreeMailTableHoldsThirtySixDistinctRegistrableDomains) {
  const auto& table = free_mail_domains();
  EXPECT_EQ(std::set<std::string_view>(table.begin(), table.end()).size(), 36u);
  for (auto d : table) EXPECT_EQ(registrable_domain(d), std::string(d)) << d;
}

TEST(Classifier, InvalidUtf8SubjectsAreHandled) {
  auto found = classify_messages({msg("a@shop.example", "welcome to \xff\xfe", 1)}, {}, {});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].kind.type, FindingKind::Type::Account);
}

}  // namespace
}  // namespace lomarin::mail
