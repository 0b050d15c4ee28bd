// A mailbox check: read the headers of the mail that arrived since the last
// check, turn them into findings, send the findings to the vendor service and
// record how far the mailbox has been read. One check runs at a time in the
// whole program (the mail service's check lock, taken in the order asked).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/command.hpp"
#include "core/strict_json.hpp"
#include "mail/check_loop.hpp"
#include "mail/classifier.hpp"
#include "mail/mail_deps.hpp"
#include "mail/mail_service.hpp"

namespace lomarin::mail {

inline constexpr const char* kMailCheckTimeout = "MAIL_CHECK_TIMEOUT";
inline constexpr std::size_t kFindingsPerUpload = 2000;

struct ScanSummary {
  std::uint64_t messages = 0;  // FETCH answers received
  std::uint64_t findings = 0;  // findings sent
  std::uint64_t alerts = 0;    // the service's "alerts" numbers, summed
};

// {"messages","findings","alerts"}.
Json scan_summary_json(const ScanSummary& summary);

Result<ScanSummary> check_mailbox(MailService& service, const std::string& mailbox_id, const MailDeps& deps);

// Writes a renewed secret; NOT_FOUND (and the secret removed again) when the
// mailbox was forgotten meanwhile.
Result<void> store_oauth_secret(MailService& service, const std::string& mailbox_id, std::string_view secret);

// The "domain" texts of the elements that are objects with a string "domain".
std::set<std::string> collect_broker_domains(const Json& brokers);

// The text kept in "lastError" for a failure with this code.
std::string_view last_error_text(std::string_view code);

// Whether the service accepts `domain` as a finding's domain: 3 to 253
// characters, not beginning with "-", two or more dot-separated labels of 1 to 63
// characters of a-z, 0-9 and "-". Findings for other domains are not sent:
// they would be refused on every check and the check would never move on.
bool is_site_domain(std::string_view domain);

// One finding as uploaded, keys in alphabetical order.
Json finding_upload_json(const MailFinding& finding);

// Body of mail_scan (argument `mailboxId`; a task).
Reply cmd_mail_scan(CommandCall& call, MailContext& context);

// What the background loop's passes use: the service's API client and records,
// and check_mailbox.
CheckPassHooks check_pass_hooks(std::shared_ptr<MailService> service, MailDeps deps);

}  // namespace lomarin::mail
