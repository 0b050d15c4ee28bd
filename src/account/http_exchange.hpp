// The pieces of one exchange with the vendor API that do not touch the network:
// the query text, the request body text, the server's Problem body and the
// mapping of an answer to a JSON value or an AppError.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/strict_json.hpp"
#include "core/wiping_allocator.hpp"

namespace lomarin {

// application/x-www-form-urlencoded pairs of a query object, keys in ascending
// byte order; booleans, numbers and strings give a pair, null, arrays and objects
// none. An empty object gives "".
std::string serialize_query(const Json& query);

// Compact JSON with every object's keys in ascending byte order, in a buffer that is
// wiped whenever it grows or goes (request bodies carry passwords and tokens).
WipedString compact_sorted_json(const Json& value);

// The server's error body, or none when `body` is not a Problem.
std::optional<AppError> parse_problem(std::string_view body);

// The outcome of an answer that arrived: 204 null; 2xx its JSON (null when empty,
// unreadable or nested more than 127 levels deep); otherwise the Problem's error,
// else SERVICE_UNAVAILABLE (retryable) for 5xx and INTERNAL for the rest.
Result<Json> interpret_response(long status, std::string_view body);

// Whether `method` is a method token (RFC 9110 tchar, at least one).
bool is_valid_method(std::string_view method);

}  // namespace lomarin
