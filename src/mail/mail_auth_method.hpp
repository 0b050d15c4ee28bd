// How a mailbox signs in; always written by its name.
#pragma once

#include <optional>
#include <string_view>

namespace lomarin::mail {

enum class MailAuthMethod { AppPassword, Google, Microsoft };

constexpr std::string_view method_name(MailAuthMethod method) {
  switch (method) {
    case MailAuthMethod::AppPassword: return "app_password";
    case MailAuthMethod::Google: return "google";
    case MailAuthMethod::Microsoft: return "microsoft";
  }
  return "app_password";
}

constexpr std::optional<MailAuthMethod> parse_method(std::string_view name) {
  if (name == "app_password") return MailAuthMethod::AppPassword;
  if (name == "google") return MailAuthMethod::Google;
  if (name == "microsoft") return MailAuthMethod::Microsoft;
  return std::nullopt;
}

}  // namespace lomarin::mail
