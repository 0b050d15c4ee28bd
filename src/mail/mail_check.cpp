#include "mail/mail_check.hpp"

#include "core/log.hpp"
#include "core/seams.hpp"
#include "core/secret_store.hpp"
#include "mail/blocking_call.hpp"
#include "mail/mail_connect.hpp"
#include "mail/mail_errors.hpp"
#include "mail/mail_time.hpp"
#include "mail/oauth_tokens.hpp"

namespace lomarin::mail {
namespace {

constexpr std::string_view kTextTimeout =
    "The mail server was too slow, so Lomarin stopped the check. It tries again later.";
constexpr std::string_view kTextSignIn =
    "Lomarin couldn\u2019t sign in. The password may have changed or access was removed. Connect the mailbox again.";
constexpr std::string_view kTextUnreachable = "The mail server didn\u2019t answer. Lomarin tries again later.";
constexpr std::string_view kTextInbox = "Lomarin signed in but couldn\u2019t open the inbox.";
constexpr std::string_view kTextOther = "The last check didn\u2019t finish. Lomarin tries again later.";

AppError error(const char* code) { return AppError::make(code); }

// The credential for the record's method; renews the access token of a
// browser-sign-in mailbox and stores a renewed secret first.
Result<ImapAuth> mailbox_credential(MailService& service, const LocalMailbox& record) {
  auto stored = service.api().secrets().read_chunked(mailbox_secret_name(record.id));
  if (!stored) return fail(std::move(stored).error());
  if (!stored->has_value()) return fail(error(kMailSignInFailed));
  SecretText secret(std::move(**stored));
  if (record.method == MailAuthMethod::AppPassword) return ImapAuth::password(secret.str());

  auto parsed = parse_oauth_secret(secret.view());
  if (!parsed) return fail(error(kMailSignInFailed));
  const OAuthProvider provider =
      record.method == MailAuthMethod::Google ? OAuthProvider::Google : OAuthProvider::Microsoft;
  auto access = refresh_oauth_access(provider, *parsed);
  if (!access) return fail(std::move(access).error());
  if (access->new_secret) LOMARIN_TRY(store_oauth_secret(service, record.id, access->new_secret->view()));
  return ImapAuth::xoauth2(access->access_token.str());
}

std::set<std::string> broker_domains(VendorApi& api, const ApiServer& session) {
  auto answer = api.call_in_session(session, "reborn.brokers", {}, std::nullopt);
  if (!answer || !answer->is_object()) return {};
  auto it = answer->find("brokers");
  if (it == answer->end() || !it->is_array()) return {};
  return collect_broker_domains(*it);
}

// Sends the findings in requests of at most 2000, in the check's session;
// answers the alerts total.
Result<std::uint64_t> upload_findings(MailService& service, const ApiServer& session, const std::string& id,
                                      const std::vector<Json>& findings) {
  std::uint64_t alerts = 0;
  std::size_t start = 0;
  do {
    const std::size_t end = std::min(findings.size(), start + kFindingsPerUpload);
    Json body = Json::object();
    body["findings"] = Json::array();
    for (std::size_t i = start; i < end; ++i) body["findings"].push_back(findings[i]);
    body["scannedAt"] = now_api_timestamp();
    auto answer = service.api().call_in_session(session, "connections.mailboxes.findings", {{"id", id}}, body);
    if (!answer) {
      if (answer.error().code == codes::kNotFound) {
        // This account's service no longer knows the mailbox (an answer that came
        // after the session ended is UNAUTHENTICATED): it goes from this PC too.
        LOMARIN_TRY(service.remove_mailbox(id));
        log::info("mail.removed_elsewhere");
      }
      return fail(std::move(answer).error());
    }
    if (answer->is_object()) {
      auto a = answer->find("alerts");
      if (a != answer->end() && a->is_number_integer() && a->is_number_unsigned()) alerts += a->get<std::uint64_t>();
    }
    start = end;
  } while (start < findings.size());
  return alerts;
}

Result<ScanSummary> run_check(MailService& service, const MailAccount& account, const std::string& id,
                              const MailDeps& deps) {
  auto record = service.find_mailbox(id);
  if (!record || !record->owner || *record->owner != account.user_id) return fail(error(codes::kNotFound));

  auto auth = mailbox_credential(service, *record);
  if (!auth) return fail(std::move(auth).error());

  const std::set<std::string> brokers = broker_domains(service.api(), account.session);

  if (!deps.blocking) return fail(error(codes::kInternal));
  auto shared_auth = std::make_shared<ImapAuth>(std::move(*auth));
  ImapOptions options = deps.imap;
  const LocalMailbox r = *record;
  auto fetched = run_blocking_within<Result<FetchResult>>(
      *deps.blocking,
      [=] { return fetch_new_headers(r.host, r.port, r.address, *shared_auth, r.uid_validity, r.last_uid, options); },
      deps.fetch_limit);
  if (fetched.outcome == BlockingOutcome::TimedOut) return fail(error(kMailCheckTimeout));
  if (fetched.outcome == BlockingOutcome::Dropped) return fail(error(codes::kInternal));
  if (!*fetched.value) return fail(std::move(*fetched.value).error());
  const FetchResult& result = **fetched.value;

  std::vector<Json> uploads;
  std::uint64_t refused = 0;
  for (const MailFinding& f : classify_messages(result.messages, brokers, r.address)) {
    if (is_site_domain(f.domain)) {
      uploads.push_back(finding_upload_json(f));
    } else {
      ++refused;
    }
  }
  // Not sent, so not in the summary's count: said here so that they do not vanish.
  if (refused > 0) log::info("mail.findings_not_sent", {{"count", refused}});
  auto alerts = upload_findings(service, account.session, id, uploads);
  if (!alerts) return fail(std::move(alerts).error());

  const std::string scanned_at = now_rfc3339();
  auto saved = service.update_in_session(account.session, [id, uid_validity = result.uid_validity,
                                                          last_uid = result.last_uid,
                                                          scanned_at](std::vector<LocalMailbox>& list) {
    for (auto& m : list) {
      if (m.id != id) continue;
      m.uid_validity = uid_validity;
      m.last_uid = last_uid;
      m.last_scan_at = scanned_at;
      m.last_error.reset();
      break;
    }
  });
  if (!saved) return fail(saved.error().code == codes::kUnauthenticated ? saved.error() : error(codes::kInternal));

  ScanSummary summary{result.fetched, uploads.size(), *alerts};
  log::info("mail.checked", {{"messages", summary.messages}, {"findings", summary.findings}, {"alerts", summary.alerts}});
  return summary;
}

}  // namespace

Json scan_summary_json(const ScanSummary& s) {
  Json j = Json::object();
  j["messages"] = s.messages;
  j["findings"] = s.findings;
  j["alerts"] = s.alerts;
  return j;
}

Json finding_upload_json(const MailFinding& f) {
  Json j = Json::object();
  if (f.kind.type == FindingKind::Type::SecurityAlert) {
    j["category"] = std::string(category_name(f.kind.category));
  } else {
    j["category"] = nullptr;
  }
  j["count"] = f.count;
  j["domain"] = f.domain;
  j["firstSeenAt"] = api_timestamp_from_unix(f.first_seen);
  j["kind"] = std::string(kind_name(f.kind));
  j["lastSeenAt"] = api_timestamp_from_unix(f.last_seen);
  return j;
}

std::string_view last_error_text(std::string_view code) {
  if (code == kMailCheckTimeout) return kTextTimeout;
  if (code == kMailSignInFailed) return kTextSignIn;
  if (code == kMailServerUnreachable || code == codes::kNetworkUnavailable) return kTextUnreachable;
  if (code == kMailInboxUnavailable) return kTextInbox;
  return kTextOther;
}

std::set<std::string> collect_broker_domains(const Json& brokers) {
  std::set<std::string> out;
  if (!brokers.is_array()) return out;
  for (const Json& b : brokers) {
    if (!b.is_object()) continue;
    auto it = b.find("domain");
    if (it != b.end() && it->is_string()) out.insert(it->get<std::string>());
  }
  return out;
}

bool is_site_domain(std::string_view domain) {
  if (domain.size() < 3 || domain.size() > 253 || domain.front() == '-') return false;
  std::size_t labels = 0, start = 0;
  for (;;) {
    const std::size_t dot = domain.find('.', start);
    const std::string_view label = domain.substr(start, dot == std::string_view::npos ? domain.npos : dot - start);
    if (label.empty() || label.size() > 63) return false;
    for (char c : label) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    ++labels;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return labels >= 2;
}

Result<void> store_oauth_secret(MailService& service, const std::string& id, std::string_view secret) {
  auto& secrets = service.api().secrets();
  LOMARIN_TRY(secrets.write_chunked(mailbox_secret_name(id), secret));
  // The record may have been forgotten meanwhile, here or by another process
  // (the forget run): the file is looked at again, not only the list in memory.
  auto kept = service.still_has_mailbox(id);
  if (!kept) return fail(std::move(kept).error());
  if (*kept) return {};
  LOMARIN_TRY(secrets.remove_chunked(mailbox_secret_name(id)));
  return fail(error(codes::kNotFound));
}

Result<ScanSummary> check_mailbox(MailService& service, const std::string& id, const MailDeps& deps) {
  FairLock::Guard hold(service.check_lock());
  // The whole check acts for this account, in its session.
  auto account = account_user_id(service);
  auto result = [&]() -> Result<ScanSummary> {
    if (!account) return fail(account.error());
    return run_check(service, *account, id, deps);
  }();
  if (result) return result;

  const std::string code = result.error().code;
  // The error text is what this check learned: it is kept only for the account
  // the check ran for, in its session. With nobody signed in nothing is written.
  if (code != codes::kNotFound && account) {
    const std::string text(last_error_text(code));
    auto note_error = [id, text](std::vector<LocalMailbox>& list) {
      for (auto& m : list) {
        if (m.id == id) {
          m.last_error = text;
          break;
        }
      }
    };
    // A failure to save the error text is not reported; nothing is written for a
    // session that has ended meanwhile.
    (void)service.update_in_session(account->session, note_error);
  }
  log::warn("mail.check_failed", {{"code", code}});
  return result;
}

Reply cmd_mail_scan(CommandCall& call, MailContext& context) {
  auto id = call.text("mailboxId");
  if (!id) return Reply::text(id.error());
  if (!context.service) return Reply::error(AppError::make(codes::kInternal));
  auto summary = check_mailbox(*context.service, *id, context.deps);
  if (!summary) return Reply::error(summary.error());
  return Reply::success(scan_summary_json(*summary));
}

CheckPassHooks check_pass_hooks(std::shared_ptr<MailService> service, MailDeps deps) {
  CheckPassHooks hooks;
  hooks.has_refresh_token = [service] { return service->api().has_refresh_token(); };
  hooks.has_mailboxes = [service] { return !service->list_mailboxes().empty(); };
  hooks.account = [service] { return account_user_id(*service); };
  hooks.adopt_mailboxes = [service](const MailAccount& account) { service->adopt_mailboxes(account); };
  hooks.mailboxes_for_user = [service](const std::string& user) {
    std::vector<std::pair<std::string, std::optional<std::string>>> out;
    for (auto& m : service->local_mailboxes_for_user(user)) out.emplace_back(std::move(m.id), std::move(m.last_scan_at));
    return out;
  };
  hooks.check_mailbox = [service, deps = std::move(deps)](const std::string& id) {
    (void)check_mailbox(*service, id, deps);
  };
  return hooks;
}

}  // namespace lomarin::mail
