/*
 * Checks how an AppError leaves the program: error_to_json writes code and retryable, then
 * retryAfterSeconds and issues only when they are set, and never a message. transport_error turns
 * a transport failure into a retryable network error and logs one warning through the captured
 * log. The stream operator prints a named-field debug form.
 */
#include <gtest/gtest.h>

#include "core/app_error.hpp"
#include "support/log_capture.hpp"

namespace lomarin {
namespace {

TEST(ErrorToJson, SerialisesInKeyOrderWithoutMessage) {
  struct Case {
    AppError error;
    const char* json;
  };
  // Setting retry_after_seconds to 0 still adds the key, so presence decides the output, not a
  // non-zero value.
  AppError with_retry = AppError::make("RATE_LIMITED");
  with_retry.retryable = true;
  with_retry.retry_after_seconds = 0;
  AppError two_issues = AppError::validation("apiBaseUrl", "invalid_server_address");
  // The extra issue follows the one that validation created, and the JSON keeps that order.
  two_issues.issues.push_back({"params.id", "invalid"});
  const Case cases[] = {
      {AppError::make("INTERNAL"), R"({"code":"INTERNAL","retryable":false})"},
      {with_retry, R"({"code":"RATE_LIMITED","retryable":true,"retryAfterSeconds":0})"},
      {AppError::validation("apiBaseUrl", "invalid_server_address"),
       R"({"code":"VALIDATION_FAILED","retryable":false,"issues":[{"path":"apiBaseUrl","code":"invalid_server_address"}]})"},
      {two_issues,
       R"({"code":"VALIDATION_FAILED","retryable":false,"issues":[{"path":"apiBaseUrl","code":"invalid_server_address"},{"path":"params.id","code":"invalid"}]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_to_json(c.error).dump(), c.json);
}

TEST(TransportError, IsRetryableAndLogsOneEventWithBothFlags) {
  testing::LogCapture capture;
  // Only timeout is true, yet the logged fields carry connect:false as well, so a false flag is
  // still written.
  AppError e = transport_error(TransportFailure{.timeout = true, .connect = false});
  EXPECT_EQ(error_to_json(e).dump(), R"({"code":"NETWORK_UNAVAILABLE","retryable":true})");
  auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["level"], "WARN");
  EXPECT_EQ(events[0]["target"], "lomarin");
  EXPECT_EQ(events[0]["fields"].dump(), R"({"event":"http.transport_error","timeout":true,"connect":false})");
}

TEST(AppErrorDebug, NamesFieldsInOrder) {
  std::ostringstream os;
  // An unset retry_after_seconds prints as None.
  os << AppError::validation("apiBaseUrl", "invalid_server_address");
  EXPECT_EQ(os.str(),
            "AppError { code: \"VALIDATION_FAILED\", retryable: false, retry_after_seconds: None, issues: [Issue { "
            "path: \"apiBaseUrl\", code: \"invalid_server_address\" }] }");
}

}  // namespace
}  // namespace lomarin
