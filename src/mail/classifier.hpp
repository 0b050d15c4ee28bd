// The message classifier: turns the header summaries of one check into findings,
// one per sending service (registrable domain) and kind. It looks only at the
// sender's domain, the subject and the unsubscribe header; a pure function.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mail/fetched_message.hpp"

namespace lomarin::mail {

enum class AlertCategory { PasswordReset, NewSignIn, SecurityNotice };

struct FindingKind {
  enum class Type { Account, Newsletter, SecurityAlert, Broker };
  Type type = Type::Account;
  AlertCategory category = AlertCategory::PasswordReset;  // meaningful for SecurityAlert only

  static FindingKind account() { return {Type::Account, AlertCategory::PasswordReset}; }
  static FindingKind newsletter() { return {Type::Newsletter, AlertCategory::PasswordReset}; }
  static FindingKind alert(AlertCategory c) { return {Type::SecurityAlert, c}; }
  static FindingKind broker() { return {Type::Broker, AlertCategory::PasswordReset}; }

  // The output order: account, newsletter, the three alerts in category order, broker.
  int rank() const;
  bool operator==(const FindingKind& other) const { return rank() == other.rank(); }
};

// "account", "newsletter", "security_alert", "broker".
std::string_view kind_name(FindingKind kind);
// "password_reset", "new_sign_in", "security_notice".
std::string_view category_name(AlertCategory category);

struct MailFinding {
  std::string domain;  // registrable domain, lower-case ASCII
  std::int64_t first_seen = 0;
  std::int64_t last_seen = 0;
  std::uint32_t count = 0;
  FindingKind kind;
  bool operator==(const MailFinding&) const = default;
};

// The checked domain part of a sender text, lower case; none when unusable.
std::optional<std::string> sender_domain(std::string_view sender);
// The registrable domain under the Public Suffix List (private section included).
std::optional<std::string> registrable_domain(std::string_view domain);
// Findings ordered by domain, then by kind rank. `own_address` is the connected
// mailbox's address: mail sent from it is the user's own, never a service's.
std::vector<MailFinding> classify_messages(const std::vector<FetchedMessage>& messages,
                                           const std::set<std::string>& broker_domains, std::string_view own_address);

// The fixed tables, exposed for tests.
const std::vector<std::string_view>& free_mail_domains();

}  // namespace lomarin::mail
