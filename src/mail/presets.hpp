// The built-in table of mail provider presets: for each provider the IMAP server,
// the sign-in methods it allows and the help the connect form shows.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "core/strict_json.hpp"
#include "mail/mail_auth_method.hpp"

namespace lomarin::mail {

struct ProviderPreset {
  std::string_view id;
  std::string_view name;
  std::string_view host;  // empty for "imap": the user types it
  std::span<const MailAuthMethod> methods;
  std::optional<std::string_view> app_password_url;
  std::optional<std::string_view> note;
  std::uint16_t port = 993;
};

// The eight presets, in the order of the wizard's buttons.
std::span<const ProviderPreset> provider_presets();
// The first preset whose id equals `id` exactly; none otherwise.
const ProviderPreset* find_preset(std::string_view id);

// Whether the browser sign-in of "google" or "microsoft" has a client
// configuration in this run.
using OAuthAvailability = std::function<bool(MailAuthMethod)>;
// No browser sign-in configured: the program's default.
bool no_oauth_configured(MailAuthMethod method);
// The availability the program reports: a provider is available exactly when
// the browser sign-in has a client configuration for it in this run.
OAuthAvailability oauth_availability();

// {"oauth": {"google","microsoft"}, "presets": [{"appPasswordUrl","id","methods","name","note"}...]}
Json mail_presets_reply(const OAuthAvailability& available);

}  // namespace lomarin::mail
