/*
 * Holds the fixed table of eight provider presets, looks entries up in it, and builds the JSON
 * reply that pairs the table with the browser sign-ins this run can offer. Each preset keeps only
 * a span onto a method list, so those lists are named arrays with static storage. find_preset
 * likewise returns a pointer into the table, which stays valid for the whole program.
 */
#include "mail/presets.hpp"

#include "mail/oauth_config.hpp"

#include <array>

namespace lomarin::mail {
namespace {

using M = MailAuthMethod;
// Shared by the presets that allow the same methods; the order here is the order of each preset's
// "methods" list in the reply.
constexpr std::array<M, 2> kGoogleOrPassword{M::Google, M::AppPassword};
constexpr std::array<M, 1> kMicrosoftOnly{M::Microsoft};
constexpr std::array<M, 1> kPasswordOnly{M::AppPassword};

constexpr std::array<ProviderPreset, 8> kPresets{{
    {"gmail", "Gmail", "imap.gmail.com", kGoogleOrPassword, "https://myaccount.google.com/apppasswords",
     "App passwords need 2-Step Verification on your Google account.", 993},
    {"outlook", "Outlook, Hotmail, Live", "outlook.office365.com", kMicrosoftOnly, std::nullopt,
     "Microsoft lets apps read Outlook.com mail only after you sign in with Microsoft.", 993},
    {"gmx", "GMX", "imap.gmx.net", kPasswordOnly, std::nullopt,
     "Switch on POP3/IMAP access in the GMX mail settings first. Then use your GMX password.", 993},
    {"webde", "WEB.DE", "imap.web.de", kPasswordOnly, std::nullopt,
     "Switch on POP3/IMAP access in the WEB.DE mail settings first. Then use your WEB.DE password.", 993},
    {"tonline", "T-Online", "secureimap.t-online.de", kPasswordOnly, std::nullopt,
     "Use the separate e-mail password from the T-Online e-mail center, not your login password.", 993},
    {"yahoo", "Yahoo Mail", "imap.mail.yahoo.com", kPasswordOnly, "https://login.yahoo.com/account/security",
     std::nullopt, 993},
    {"icloud", "iCloud Mail", "imap.mail.me.com", kPasswordOnly, "https://account.apple.com/account/manage",
     "Create an app-specific password under Sign-In and Security.", 993},
    {"imap", "Other (IMAP)", "", kPasswordOnly, std::nullopt,
     "Use your provider's IMAP server with SSL/TLS, usually on port 993.", 993},
}};

Json optional_text(const std::optional<std::string_view>& v) { return v ? Json(std::string(*v)) : Json(nullptr); }

}  // namespace

std::span<const ProviderPreset> provider_presets() { return kPresets; }

// A linear scan of eight entries with a case-sensitive comparison, so "IMAP" does not find the
// "imap" preset.
const ProviderPreset* find_preset(std::string_view id) {
  for (const auto& p : kPresets) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

// Answers false for every method, so a reply built with it offers no browser sign-in.
bool no_oauth_configured(MailAuthMethod) { return false; }

// No client configuration is built in: a provider is offered exactly when this
// run has one for it (the same answer for the whole run).
OAuthAvailability oauth_availability() {
  // Each call looks the configuration up again, and no method other than the two browser sign-ins
  // is ever reported available.
  return [](MailAuthMethod method) {
    if (method == MailAuthMethod::Google) return oauth_client_config(OAuthProvider::Google).has_value();
    if (method == MailAuthMethod::Microsoft) return oauth_client_config(OAuthProvider::Microsoft).has_value();
    return false;
  };
}

Json mail_presets_reply(const OAuthAvailability& available) {
  // Built as maps: every object's keys in ascending order.
  Json presets = Json::array();
  for (const auto& p : kPresets) {
    Json methods = Json::array();
    for (auto m : p.methods) methods.push_back(std::string(method_name(m)));
    Json item = Json::object();
    // Absent links and notes become JSON null rather than being left out, so every item carries
    // the same five keys.
    item["appPasswordUrl"] = optional_text(p.app_password_url);
    item["id"] = std::string(p.id);
    item["methods"] = std::move(methods);
    item["name"] = std::string(p.name);
    item["note"] = optional_text(p.note);
    presets.push_back(std::move(item));
  }
  Json oauth = Json::object();
  // An empty function counts as no sign-in available instead of being called.
  oauth["google"] = available ? available(MailAuthMethod::Google) : false;
  oauth["microsoft"] = available ? available(MailAuthMethod::Microsoft) : false;
  Json out = Json::object();
  out["oauth"] = std::move(oauth);
  out["presets"] = std::move(presets);
  return out;
}

}  // namespace lomarin::mail
