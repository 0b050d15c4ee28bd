#include "mail/classifier.hpp"

#include <glib.h>
#include <libpsl.h>

#include <algorithm>
#include <array>
#include <map>

#include "mail/same_address.hpp"

namespace lomarin::mail {
namespace {

// Consumer webmail and mailbox providers: mail from them comes from people, not services.
const std::vector<std::string_view> kFreeMailDomains = {
    "gmail.com",    "googlemail.com", "outlook.com", "outlook.de", "hotmail.com", "hotmail.de",
    "live.com",     "msn.com",        "yahoo.com",   "yahoo.de",   "ymail.com",   "icloud.com",
    "me.com",       "mac.com",        "aol.com",     "gmx.de",     "gmx.net",     "gmx.at",
    "gmx.ch",       "gmx.com",        "web.de",      "t-online.de", "freenet.de", "posteo.de",
    "mailbox.org",  "arcor.de",       "1und1.de",    "mail.de",    "proton.me",   "protonmail.com",
    "tutanota.com", "tuta.io",        "zoho.com",    "yandex.com", "mail.ru",     "gmx.fr",
};

constexpr std::array<std::string_view, 12> kPasswordResetPhrases = {
    "reset your password",       "password reset",          "reset password",
    "forgot your password",      "forgotten password",      "passwort zurücksetzen",
    "passwort zurückzusetzen",   "passwort-zurücksetzung",  "zurücksetzen ihres passworts",
    "zurücksetzen deines passworts", "passwort vergessen",  "kennwort zurücksetzen",
};

constexpr std::array<std::string_view, 18> kNewSignInPhrases = {
    "new sign-in",        "new sign in",      "new login",         "new log-in",
    "sign-in attempt",    "login attempt",    "unusual sign-in",   "unusual login",
    "suspicious sign-in", "suspicious login", "new device",        "signed in from",
    "logged in from",     "neue anmeldung",   "anmeldeversuch",    "neues gerät",
    "ungewöhnliche anmeldung", "verdächtige anmeldung",
};

constexpr std::array<std::string_view, 23> kSecurityNoticePhrases = {
    "security alert",          "security notice",         "security warning",
    "your password was changed", "your password has been changed", "password changed",
    "password has been changed", "account locked",        "account has been locked",
    "account suspended",       "two-factor authentication", "2-step verification",
    "unauthorized",            "compromised",             "sicherheitswarnung",
    "sicherheitshinweis",      "sicherheitsbenachrichtigung", "passwort wurde geändert",
    "passwort geändert",       "kennwort wurde geändert", "konto gesperrt",
    "zwei-faktor",             "zweistufige",
};

constexpr std::array<std::string_view, 34> kAccountPhrases = {
    "welcome to",          "welcome aboard",        "willkommen bei",
    "willkommen auf",      "herzlich willkommen",   "verify your email",
    "verify your e-mail",  "verify your account",   "confirm your email",
    "confirm your e-mail", "confirm your account",  "confirm your registration",
    "activate your account", "e-mail-adresse bestätigen", "e-mail adresse bestätigen",
    "bestätige deine e-mail", "bestätigen sie ihre e-mail", "bitte bestätige",
    "bitte bestätigen",    "konto aktivieren",      "aktiviere dein konto",
    "thanks for signing up", "thank you for signing up", "thanks for registering",
    "thank you for registering", "danke für deine registrierung", "vielen dank für ihre registrierung",
    "your account has been created", "account created", "dein konto wurde erstellt",
    "ihr konto wurde erstellt", "complete your registration", "registrierung abschließen",
    "registrierung bestätigen",
};

template <std::size_t N>
bool contains_any(const std::string& text, const std::array<std::string_view, N>& phrases) {
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](std::string_view p) { return text.find(p) != std::string::npos; });
}

bool is_unicode_space(gunichar c) { return g_unichar_isspace(c) || c == 0x85; }

// Removes leading and trailing Unicode white space (ASCII white space only when
// the text is not valid UTF-8).
std::string_view trim_space(std::string_view s) {
  if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) {
    auto ascii = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && ascii(s.front())) s.remove_prefix(1);
    while (!s.empty() && ascii(s.back())) s.remove_suffix(1);
    return s;
  }
  const char* begin = s.data();
  const char* end = s.data() + s.size();
  while (begin < end && is_unicode_space(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (begin < end) {
    const char* prev = g_utf8_find_prev_char(begin, end);
    if (!prev || !is_unicode_space(g_utf8_get_char(prev))) break;
    end = prev;
  }
  return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

std::string lower_subject(const std::string& subject) {
  gchar* valid = g_utf8_make_valid(subject.data(), static_cast<gssize>(subject.size()));
  gchar* lower = g_utf8_strdown(valid, -1);
  std::string out(lower ? lower : "");
  g_free(lower);
  g_free(valid);
  return out;
}

const psl_ctx_t* suffix_list() {
  // The newest of libpsl's built-in list and the system's copy, loaded once.
  static const psl_ctx_t* ctx = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest ? latest : psl_builtin();
  }();
  return ctx;
}

// The address in a sender text: inside the last angle brackets, when they are in
// order, without white space around it.
std::string_view address_text(std::string_view sender) {
  const auto lt = sender.rfind('<');
  const auto gt = sender.rfind('>');
  if (lt != std::string_view::npos && gt != std::string_view::npos && gt > lt) sender = sender.substr(lt + 1, gt - lt - 1);
  return trim_space(sender);
}

}  // namespace

int FindingKind::rank() const {
  switch (type) {
    case Type::Account: return 0;
    case Type::Newsletter: return 1;
    case Type::SecurityAlert: return 2 + static_cast<int>(category);
    case Type::Broker: return 5;
  }
  return 5;
}

std::string_view kind_name(FindingKind kind) {
  switch (kind.type) {
    case FindingKind::Type::Account: return "account";
    case FindingKind::Type::Newsletter: return "newsletter";
    case FindingKind::Type::SecurityAlert: return "security_alert";
    case FindingKind::Type::Broker: return "broker";
  }
  return "account";
}

std::string_view category_name(AlertCategory category) {
  switch (category) {
    case AlertCategory::PasswordReset: return "password_reset";
    case AlertCategory::NewSignIn: return "new_sign_in";
    case AlertCategory::SecurityNotice: return "security_notice";
  }
  return "security_notice";
}

const std::vector<std::string_view>& free_mail_domains() { return kFreeMailDomains; }

std::optional<std::string> sender_domain(std::string_view sender) {
  // 1-2.
  sender = address_text(sender);
  // 3-4.
  const auto at = sender.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view part = trim_space(sender.substr(at + 1));
  while (!part.empty() && part.back() == '.') part.remove_suffix(1);
  // 5-6.
  std::string out(part);
  bool dot = false;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return std::nullopt;
    dot = dot || c == '.';
  }
  if (!dot) return std::nullopt;
  return out;
}

std::optional<std::string> registrable_domain(std::string_view domain) {
  const std::string text(domain);
  const char* found = psl_registrable_domain(suffix_list(), text.c_str());
  if (!found || !*found) return std::nullopt;
  return std::string(found);
}

std::vector<MailFinding> classify_messages(const std::vector<FetchedMessage>& messages,
                                           const std::set<std::string>& broker_domains, std::string_view own_address) {
  std::map<std::pair<std::string, int>, MailFinding> groups;
  const std::string_view own = address_text(own_address);
  for (const auto& message : messages) {
    // What the user sent from this mailbox (a forward to themself, say) is their
    // own mail, whichever service it names.
    if (same_mail_address(address_text(message.sender), own)) continue;
    auto domain = sender_domain(message.sender);
    if (!domain) continue;
    auto registrable = registrable_domain(*domain);
    if (!registrable) continue;

    std::optional<FindingKind> kind;
    if (broker_domains.count(*registrable)) {
      kind = FindingKind::broker();
    } else if (std::find(kFreeMailDomains.begin(), kFreeMailDomains.end(), *registrable) != kFreeMailDomains.end()) {
      continue;
    } else {
      const std::string subject = lower_subject(message.subject);
      if (contains_any(subject, kPasswordResetPhrases)) {
        kind = FindingKind::alert(AlertCategory::PasswordReset);
      } else if (contains_any(subject, kNewSignInPhrases)) {
        kind = FindingKind::alert(AlertCategory::NewSignIn);
      } else if (contains_any(subject, kSecurityNoticePhrases)) {
        kind = FindingKind::alert(AlertCategory::SecurityNotice);
      } else if (contains_any(subject, kAccountPhrases)) {
        kind = FindingKind::account();
      } else if (message.has_list_unsubscribe) {
        kind = FindingKind::newsletter();
      } else {
        continue;
      }
    }

    auto key = std::make_pair(*registrable, kind->rank());
    auto it = groups.find(key);
    if (it == groups.end()) {
      groups.emplace(key, MailFinding{*registrable, message.date, message.date, 1, *kind});
    } else {
      it->second.first_seen = std::min(it->second.first_seen, message.date);
      it->second.last_seen = std::max(it->second.last_seen, message.date);
      ++it->second.count;
    }
  }
  std::vector<MailFinding> out;
  out.reserve(groups.size());
  for (auto& [_, finding] : groups) out.push_back(std::move(finding));
  return out;
}

}  // namespace lomarin::mail
