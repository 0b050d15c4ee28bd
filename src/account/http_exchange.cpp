/*
 * Puts request parts into wire form and turns the server's answers into results. A query object
 * becomes a form-encoded string sorted by key, and a JSON body is written compactly with object
 * keys sorted into a WipedString. A reply's status picks between its JSON value and an AppError
 * read from a problem body. Malformed problem bodies give no error of their own, so the status
 * decides instead.
 */
#include "account/http_exchange.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/form_urlencoded.hpp"

namespace lomarin {
namespace {

// As the JSON writer prints a double: the shortest text that reads back as the
// same value, in fixed notation where that is the writer's choice ("0.0001", not
// "1e-04"); a whole value keeps ".0".
std::string double_text(double d) { return Json(d).dump(); }

// Only scalars have a query text; null, objects and arrays give nullopt, and serialize_query then
// drops the key, so {"a":true,"b":[1]} becomes "a=true".
std::optional<std::string> query_value_text(const Json& v) {
  switch (v.type()) {
    case Json::value_t::boolean: return std::string(v.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer: return std::to_string(v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return std::to_string(v.get<std::uint64_t>());
    case Json::value_t::number_float: return double_text(v.get<double>());
    case Json::value_t::string: return v.get<std::string>();
    default: return std::nullopt;
  }
}

// Writes straight into the caller's buffer: no value (a password, a token) passes
// through a temporary string of its own.
class SortedJsonWriter {
 public:
  // The serializer writes scalars and keys straight into `out`; invalid UTF-8 is replaced rather
  // than thrown, and the space indent is unused because pretty printing is off.
  explicit SortedJsonWriter(WipedString& out)
      : out_(out), scalars_(nlohmann::detail::output_adapter<char, WipedString>(out), ' ', Json::error_handler_t::replace) {}

  void write(const Json& v) {
    if (v.is_object()) {
      std::vector<std::pair<const std::string*, const Json*>> items;
      items.reserve(v.size());
      for (auto it = v.begin(); it != v.end(); ++it) items.emplace_back(&it.key(), &it.value());
      // Keys are sorted byte-wise, so equal objects always give the same text whatever order the
      // Json iterates them in.
      std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
      out_.push_back('{');
      bool first = true;
      for (const auto& [k, item] : items) {
        if (!first) out_.push_back(',');
        first = false;
        scalars_.dump(Json(*k), false, false, 0);
        out_.push_back(':');
        write(*item);
      }
      out_.push_back('}');
    } else if (v.is_array()) {
      out_.push_back('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out_.push_back(',');
        first = false;
        write(item);
      }
      out_.push_back(']');
    } else {
      scalars_.dump(v, false, false, 0);
    }
  }

 private:
  WipedString& out_;
  nlohmann::detail::serializer<Json> scalars_;
};

std::optional<Issue> read_issue(const Json& v) {
  // An issue is an object with path and code, or a two-element array in that order; any other
  // shape or a non-string field rejects the whole problem.
  if (v.is_array() && v.size() != 2) return std::nullopt;
  auto fields = record_fields(v, {"path", "code"});
  if (!fields) return std::nullopt;
  const Json* path = (*fields)[0];
  const Json* code = (*fields)[1];
  if (!path || !code || !path->is_string() || !code->is_string()) return std::nullopt;
  return Issue{path->get<std::string>(), code->get<std::string>()};
}

}  // namespace

std::string serialize_query(const Json& query) {
  std::vector<std::pair<const std::string*, const Json*>> items;
  for (auto it = query.begin(); it != query.end(); ++it) items.emplace_back(&it.key(), &it.value());
  // Keys are sorted so the same query always yields the same URL, e.g. {"b":1,"a":"x"} gives
  // "a=x&b=1".
  std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
  std::string out;
  for (const auto& [key, value] : items) {
    auto text = query_value_text(*value);
    if (!text) continue;
    if (!out.empty()) out.push_back('&');
    out += form_encode(*key);
    out.push_back('=');
    out += form_encode(*text);
  }
  return out;
}

WipedString compact_sorted_json(const Json& value) {
  WipedString out;
  out.reserve(256);
  SortedJsonWriter(out).write(value);
  return out;
}

std::optional<AppError> parse_problem(std::string_view body) {
  auto parsed = parse_strict_json(body);  // a repeated key is refused here
  if (!parsed) return std::nullopt;
  const Json& v = *parsed;
  // The array form has three or four elements: issues may be left off. A missing retryable keeps
  // AppError's default.
  if (v.is_array() && (v.size() < 3 || v.size() > 4)) return std::nullopt;
  auto fields = record_fields(v, {"code", "retryable", "retryAfterSeconds", "issues"});
  if (!fields) return std::nullopt;
  const Json* code = (*fields)[0];
  const Json* retryable = (*fields)[1];
  const Json* retry_after = (*fields)[2];
  const Json* issues = (*fields)[3];

  if (!code || !code->is_string()) return std::nullopt;
  AppError error = AppError::make(code->get<std::string>());
  if (retryable) {
    if (!retryable->is_boolean()) return std::nullopt;
    error.retryable = retryable->get<bool>();
  }
  // Null counts as absent; a negative or fractional value rejects the problem, so
  // {"code":"X","retryAfterSeconds":-5} leaves the status to decide.
  if (retry_after && !retry_after->is_null()) {
    if (retry_after->is_number_unsigned()) {
      error.retry_after_seconds = retry_after->get<std::uint64_t>();
    } else if (retry_after->is_number_integer() && retry_after->get<std::int64_t>() >= 0) {
      error.retry_after_seconds = static_cast<std::uint64_t>(retry_after->get<std::int64_t>());
    } else {
      return std::nullopt;
    }
  }
  if (issues) {
    if (!issues->is_array()) return std::nullopt;
    for (const auto& item : *issues) {
      auto issue = read_issue(item);
      if (!issue) return std::nullopt;
      error.issues.push_back(std::move(*issue));
    }
  }
  return error;
}

Result<Json> interpret_response(long status, std::string_view body) {
  // A 2xx body that is not strict JSON (or is empty) still succeeds, as null.
  if (status == 204) return Json(nullptr);
  if (status >= 200 && status <= 299) {
    auto parsed = parse_strict_json(body);
    if (!parsed) return Json(nullptr);
    return std::move(parsed).value();
  }
  // A readable problem body wins over the status: a 503 carrying {"code":"X"} fails with X, not
  // with a retryable SERVICE_UNAVAILABLE.
  if (auto problem = parse_problem(body)) return fail(std::move(*problem));
  if (status >= 500 && status <= 599) {
    AppError e = AppError::make(codes::kServiceUnavailable);
    e.retryable = true;
    return fail(std::move(e));
  }
  return fail(AppError::make(codes::kInternal));
}

// A method must be one or more HTTP token characters; an empty method or one with a space or a
// control byte is refused before any request is built.
bool is_valid_method(std::string_view method) {
  if (method.empty()) return false;
  for (unsigned char c : method) {
    const bool tchar = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!tchar) return false;
  }
  return true;
}

}  // namespace lomarin
