/*
 * Compares two addresses by splitting each at its last '@'. The local parts are compared with
 * ASCII case folding only. The domains are compared in up to three steps: plain ASCII case
 * folding, then their IDNA ASCII forms, and only when either domain has no ASCII form, their
 * decoded Unicode forms lowered through GLib.
 */
#include "mail/same_address.hpp"

#include <glib.h>
#include <idn2.h>

#include <optional>
#include <string>

namespace lomarin::mail {
namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

struct AddressParts {
  std::string_view local;
  std::string_view domain;
};

std::optional<AddressParts> split_address(std::string_view address) {
  // The last '@' splits, so a local part may itself contain '@', and a leading '@' leaves no local
  // part. "a@example." and "a@example" get the same domain, while "a@." has none.
  const auto at = address.rfind('@');
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  std::string_view domain = address.substr(at + 1);
  while (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  if (domain.empty()) return std::nullopt;
  return AddressParts{address.substr(0, at), domain};
}

// The domain's ASCII form under the IDNA rules (UTS #46, non-transitional), lower case.
std::optional<std::string> ascii_form(std::string_view domain) {
  const std::string text(domain);
  // The C interface stops at the first NUL, so a domain holding one would be judged by its prefix
  // alone; it is refused instead.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  char* out = nullptr;
  const int rc = idn2_to_ascii_8z(text.c_str(), &out, IDN2_NONTRANSITIONAL);
  std::optional<std::string> result;
  if (rc == IDN2_OK && out) result = ascii_lower(out);
  idn2_free(out);
  return result;
}

// The domain with its "xn--" labels decoded, lower case: for labels the IDNA
// rules refuse (symbols such as a heart), which have no ASCII form above.
std::optional<std::string> unicode_form(std::string_view domain) {
  const std::string text(domain);
  if (text.find('\0') != std::string::npos) return std::nullopt;
  char* out = nullptr;
  const int rc = idn2_to_unicode_8z8z(text.c_str(), &out, 0);
  std::optional<std::string> result;
  if (rc == IDN2_OK && out && g_utf8_validate(out, -1, nullptr)) {
    gchar* lower = g_utf8_strdown(out, -1);
    result = std::string(lower);
    g_free(lower);
  }
  idn2_free(out);
  return result;
}

bool same_domain(std::string_view a, std::string_view b) {
  if (ascii_lower(a) == ascii_lower(b)) return true;
  const auto ascii_a = ascii_form(a);
  const auto ascii_b = ascii_form(b);
  // For example, "Bücher.example" and "xn--bcher-kva.example" share one ASCII form and count as
  // equal here.
  if (ascii_a && ascii_b) return *ascii_a == *ascii_b;
  const auto unicode_a = unicode_form(a);
  const auto unicode_b = unicode_form(b);
  return unicode_a && unicode_b && *unicode_a == *unicode_b;
}

}  // namespace

bool same_mail_address(std::string_view a, std::string_view b) {
  const auto parts_a = split_address(a);
  const auto parts_b = split_address(b);
  if (!parts_a || !parts_b) return false;
  return ascii_lower(parts_a->local) == ascii_lower(parts_b->local) && same_domain(parts_a->domain, parts_b->domain);
}

}  // namespace lomarin::mail
