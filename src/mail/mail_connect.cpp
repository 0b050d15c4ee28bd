#include "mail/mail_connect.hpp"

#include <algorithm>

#include "core/secret_store.hpp"
#include "core/seams.hpp"
#include "core/log.hpp"
#include "core/secret_store.hpp"
#include "mail/blocking_call.hpp"
#include "mail/browser_sign_in.hpp"
#include "mail/mail_errors.hpp"
#include "mail/presets.hpp"
#include "platform/desktop_open.hpp"

namespace lomarin::mail {
namespace {

AppError validation_failed() { return AppError::make(codes::kValidationFailed); }

// The IMAP sign-in test on the blocking pool, waited for at most the limit.
Result<void> run_sign_in_test(const MailDeps& deps, const std::string& host, std::uint16_t port,
                              const std::string& user, ImapAuth auth) {
  if (!deps.blocking) return fail(AppError::make(codes::kInternal));
  ImapOptions options = deps.imap;
  auto shared_auth = std::make_shared<ImapAuth>(std::move(auth));
  auto done = run_blocking_within<Result<void>>(
      *deps.blocking, [=] { return test_sign_in(host, port, user, *shared_auth, options); }, deps.sign_in_test_limit);
  switch (done.outcome) {
    case BlockingOutcome::TimedOut:
      return fail(AppError::make(kMailServerUnreachable));
    case BlockingOutcome::Dropped:
      return fail(AppError::make(codes::kInternal));
    case BlockingOutcome::Done:
      break;
  }
  return std::move(*done.value);
}

// The registered mailbox: the registration's answer, or after "CONFLICT" the
// listed mailbox with exactly this address.
Result<Json> register_mailbox(VendorApi& api, const ApiServer& session, const Json& body,
                              const std::string& address) {
  auto added = api.call_in_session(session, "connections.mailboxes.add", {}, body);
  if (added) return std::move(*added);
  if (added.error().code != "CONFLICT") return fail(std::move(added).error());
  auto listed = api.call_in_session(session, "connections.list", {}, std::nullopt);
  if (!listed) return fail(std::move(listed).error());
  if (listed->is_object()) {
    auto it = listed->find("mailboxes");
    if (it != listed->end() && it->is_array()) {
      for (Json& m : *it) {
        if (!m.is_object()) continue;
        auto a = m.find("address");
        if (a != m.end() && a->is_string() && a->get_ref<const std::string&>() == address) return std::move(m);
      }
    }
  }
  return fail(std::move(added).error());
}

}  // namespace

Result<MailAccount> account_user_id(MailService& service) {
  // The answer may come after another account signed in (or this one signed out):
  // it is taken only while its session is in force and nobody set the user
  // meanwhile, else the question is asked again of the session now in force.
  constexpr int kAttempts = 3;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::uint64_t turn = service.mail_user_turn();
    const ApiServer session = service.api().current_server();
    if (auto user = service.mail_user_of(session)) return MailAccount{session, std::move(*user)};
    auto me = service.api().call_in_session(session, "users.me", {}, std::nullopt);
    if (!me) {
      if (me.error().code == codes::kUnauthenticated && !service.api().is_current(session)) continue;
      return fail(std::move(me).error());
    }
    if (!me->is_object()) return fail(AppError::make(codes::kInternal));
    auto it = me->find("id");
    if (it == me->end() || !it->is_string()) return fail(AppError::make(codes::kInternal));
    std::string id = it->get<std::string>();
    if (service.set_mail_user_since(turn, session, id)) return MailAccount{session, std::move(id)};
  }
  // The signed-in account kept changing while it was asked for.
  return fail(AppError::make(codes::kUnauthenticated));
}

Result<Json> connect_mailbox(MailService& service, const ConnectInput& input, const MailDeps& deps) {
  // 1. The account comes first: not signed in fails before anything else is looked
  // at. The whole connect acts for this account, in its session.
  auto account = account_user_id(service);
  if (!account) return fail(std::move(account).error());
  // Forgetting every mailbox after this (here or in another process) ends the
  // connect: no record of it is written after that.
  const std::uint64_t begun = service.forget_count_now();

  // 2-3. Preset and method.
  const ProviderPreset* preset = find_preset(input.provider);
  if (!preset) return fail(validation_failed());
  const auto method = parse_method(input.method);
  if (!method || std::find(preset->methods.begin(), preset->methods.end(), *method) == preset->methods.end()) {
    return fail(validation_failed());
  }

  // 4. Server.
  std::string host(preset->host);
  std::uint16_t port = preset->port;
  if (preset->id == "imap") {
    host = trim_and_lower_ascii(input.host.value_or(""));
    if (!is_valid_imap_host(host)) return fail(validation_failed());
    port = input.port.value_or(kDefaultImapPort);
  }

  // 5. Address.
  std::string address = trim_and_lower_ascii(input.address);

  // 6. Credential.
  SecretText secret;
  if (*method == MailAuthMethod::AppPassword) {
    if (!input.password || input.password->str().empty()) return fail(validation_failed());
    LOMARIN_TRY(run_sign_in_test(deps, host, port, address, ImapAuth::password(input.password->str())));
    secret = SecretText::copy_of(input.password->str());
  } else {
    BrowserSignInHooks hooks;
    hooks.open_url = deps.open_url ? deps.open_url : [](const std::string& url) { return platform::open_uri(url); };
    hooks.test_sign_in = [&deps](const std::string& h, std::uint16_t p, const std::string& user,
                                 const SecretText& token) {
      return run_sign_in_test(deps, h, p, user, ImapAuth::xoauth2(token.str()));
    };
    hooks.callback_wait = deps.callback_wait;
    hooks.listener_limits = deps.listener_limits;
    const OAuthProvider provider = *method == MailAuthMethod::Google ? OAuthProvider::Google : OAuthProvider::Microsoft;
    auto signed_in = browser_sign_in(provider, host, port, address, hooks);
    if (!signed_in) return fail(std::move(signed_in).error());
    address = std::move(signed_in->address);
    secret = std::move(signed_in->secret);
  }

  // 7. Register.
  Json body = Json::object();
  body["address"] = address;
  body["authMethod"] = std::string(method_name(*method));
  body["deviceId"] = nullptr;
  body["provider"] = std::string(preset->id);
  auto record = register_mailbox(service.api(), account->session, body, address);
  if (!record) return fail(std::move(record).error());

  // 8. Id.
  if (!record->is_object()) return fail(AppError::make(codes::kInternal));
  auto id_it = record->find("id");
  if (id_it == record->end() || !id_it->is_string()) return fail(AppError::make(codes::kInternal));
  const std::string id = id_it->get<std::string>();

  // 9. Secret, while the session is still in force.
  if (!service.api().is_current(account->session)) return fail(AppError::make(codes::kUnauthenticated));
  const std::string secret_name = mailbox_secret_name(id);
  LOMARIN_TRY(service.api().secrets().write_chunked(secret_name, secret.view()));

  // 10. Local record, replacing any with the same id.
  LocalMailbox mailbox;
  mailbox.id = id;
  mailbox.owner = account->user_id;
  mailbox.address = address;
  mailbox.provider = std::string(preset->id);
  mailbox.method = *method;
  mailbox.host = host;
  mailbox.port = port;
  auto kept = service.update_in_session(
      account->session,
      [id, mailbox](std::vector<LocalMailbox>& list) {
        std::erase_if(list, [&](const LocalMailbox& m) { return m.id == id; });
        list.push_back(mailbox);
      },
      MailService::IfSaveFails::Withdraw, begun);
  if (!kept) {
    // The save failed (INTERNAL), the session ended or every mailbox was forgotten
    // meanwhile (UNAUTHENTICATED): no record is kept for this connect, and its
    // secret goes again unless a record of this mailbox is still kept from before.
    auto still = service.still_has_mailbox(id);
    const bool record_kept = still ? *still : service.find_mailbox(id).has_value();
    if (!record_kept) {
      if (auto removed = service.api().secrets().remove_chunked(secret_name); !removed) {
        log::warn("mail.connect_secret_not_removed", {{"code", removed.error().code}});
      }
    }
    return fail(std::move(kept).error());
  }

  // 11. Event.
  log::info("mail.connected", {{"provider", preset->id}, {"method", method_name(*method)}});
  return std::move(*record);
}

Reply cmd_mail_connect(CommandCall& call, MailContext& context) {
  auto arg = call.required("input");
  if (!arg) return Reply::text(arg.error());
  auto input = decode_connect_input(**arg);
  if (!input) return Reply::text(call.arg_error("input", input.error()));
  if (!context.service) return Reply::error(AppError::make(codes::kInternal));
  return Reply::from(connect_mailbox(*context.service, *input, context.deps));
}

}  // namespace lomarin::mail
