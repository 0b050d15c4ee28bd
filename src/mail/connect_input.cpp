/*
 * Checks and normalises the JSON argument of a mail connection into a ConnectInput.
 * decode_connect_input reads the six fields by position from record_fields, requires the three
 * text fields in order, so the first missing one is the one reported, and then reads the optional
 * password, host and port. Each failure returns an error text and no input.
 */
#include "mail/connect_input.hpp"

#include "core/utf8_text.hpp"

namespace lomarin::mail {
namespace {

// An absent slot and JSON null both give no value; any other non-string value fails with a message
// that names the key.
Result<std::optional<std::string>, std::string> optional_text(const Json* v, const char* key) {
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return fail(std::string("invalid type: ") + describe_json_type(*v) + ", expected a string for `" + key + "`");
  return std::optional<std::string>{v->get<std::string>()};
}

}  // namespace

// Only the bytes 'A' to 'Z' change, so UTF-8 sequences (all bytes at or above 0x80) pass through
// untouched, for example " Imap.Ex.COM " becomes "imap.ex.com".
std::string trim_and_lower_ascii(std::string_view text) {
  std::string out(trim_unicode_white_space(text));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// For example "imap.example.com" passes, while "localhost" (no dot) and "imap_1.example"
// (underscore) are refused.
bool is_valid_imap_host(std::string_view text) {
  if (text.empty() || text.find('.') == std::string_view::npos) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

Result<ConnectInput, std::string> decode_connect_input(const Json& value) {
  // Slots 0 to 5 follow this key list, and the indexes below depend on that order.
  auto fields = record_fields(value, {"provider", "address", "method", "password", "host", "port"});
  if (!fields) return fail(std::move(fields).error());
  const auto& f = *fields;
  ConnectInput input;
  auto required_text = [&](std::size_t i, const char* key, std::string& out) -> Result<void, std::string> {
    if (!f[i]) return fail(std::string("missing field `") + key + "`");
    if (!f[i]->is_string()) {
      return fail(std::string("invalid type: ") + describe_json_type(*f[i]) + ", expected a string for `" + key + "`");
    }
    out = f[i]->get<std::string>();
    return {};
  };
  if (auto r = required_text(0, "provider", input.provider); !r) return fail(std::move(r).error());
  if (auto r = required_text(1, "address", input.address); !r) return fail(std::move(r).error());
  if (auto r = required_text(2, "method", input.method); !r) return fail(std::move(r).error());
  // The method is checked before the optional fields, so an unknown method is reported even when a
  // later field is also malformed.
  if (input.method != "app_password" && input.method != "google" && input.method != "microsoft") {
    return fail("unknown variant `" + input.method + "`, expected one of `app_password`, `google`, `microsoft`");
  }
  auto password = optional_text(f[3], "password");
  if (!password) return fail(std::move(password).error());
  // The text is moved into the secret holder and the source string is then wiped.
  if (*password) {
    input.password.emplace(std::move(**password));
    cleanse_string(**password);
  }
  auto host = optional_text(f[4], "host");
  if (!host) return fail(std::move(host).error());
  input.host = std::move(*host);
  if (f[5] && !f[5]->is_null()) {
    const Json& p = *f[5];
    if (!p.is_number_integer()) {
      return fail("invalid type: " + describe_json_type(p) + ", expected an integer 0 to 65535 for `port`");
    }
    // Only a non-negative integer that fits counts: -1 and 70000 both give the "invalid value"
    // error, and 993.0 already failed above as a non-integer.
    const bool in_range = p.is_number_unsigned() ? p.get<std::uint64_t>() <= 65535 : false;
    if (!in_range) return fail(std::string("invalid value: expected an integer 0 to 65535 for `port`"));
    const auto port = static_cast<std::uint16_t>(p.get<std::uint64_t>());
    // A port of 0 leaves the port unset, the same as when it is missing.
    if (port != 0) input.port = port;
  }
  return input;
}

}  // namespace lomarin::mail
