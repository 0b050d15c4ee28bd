/*
 * Builds and renders the error record. make sets only the code, validation adds a single issue
 * under VALIDATION_FAILED, and error_to_json turns an error into the object a failed command is
 * rejected with. transport_error logs a failed HTTP exchange and maps it to a retryable network
 * error; the stream operators give a field-by-field text form.
 */
#include "core/app_error.hpp"

#include "core/log.hpp"

namespace lomarin {

AppError AppError::make(std::string code) {
  AppError e;
  e.code = std::move(code);
  return e;
}

AppError AppError::validation(std::string path, std::string issue_code) {
  AppError e = make(codes::kValidationFailed);
  e.issues.push_back(Issue{std::move(path), std::move(issue_code)});
  return e;
}

nlohmann::ordered_json error_to_json(const AppError& error) {
  // ordered_json keeps insertion order, so the keys come out as code, retryable, retryAfterSeconds
  // and issues.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["code"] = error.code;
  j["retryable"] = error.retryable;
  if (error.retry_after_seconds) j["retryAfterSeconds"] = *error.retry_after_seconds;
  // The optional keys are left out entirely, rather than written as null or as an empty array.
  if (!error.issues.empty()) {
    auto issues = nlohmann::ordered_json::array();
    for (const auto& issue : error.issues) {
      nlohmann::ordered_json o = nlohmann::ordered_json::object();
      o["path"] = issue.path;
      o["code"] = issue.code;
      issues.push_back(std::move(o));
    }
    j["issues"] = std::move(issues);
  }
  return j;
}

AppError transport_error(const TransportFailure& failure) {
  // Only the two flags are logged; the failure carries no other text.
  log::warn("http.transport_error", {{"timeout", failure.timeout}, {"connect", failure.connect}});
  AppError e = AppError::make(codes::kNetworkUnavailable);
  e.retryable = true;
  return e;
}

std::ostream& operator<<(std::ostream& os, const Issue& issue) {
  return os << "Issue { path: \"" << issue.path << "\", code: \"" << issue.code << "\" }";
}

std::ostream& operator<<(std::ostream& os, const AppError& error) {
  os << "AppError { code: \"" << error.code << "\", retryable: " << (error.retryable ? "true" : "false")
     << ", retry_after_seconds: ";
  if (error.retry_after_seconds) {
    os << "Some(" << *error.retry_after_seconds << ")";
  } else {
    os << "None";
  }
  os << ", issues: [";
  for (std::size_t i = 0; i < error.issues.size(); ++i) os << (i ? ", " : "") << error.issues[i];
  return os << "] }";
}

}  // namespace lomarin
