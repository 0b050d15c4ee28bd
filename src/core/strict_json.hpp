// The strict JSON reader used for every record we read from files, arguments and
// servers: a key given twice in one object is an error, nothing but white space
// may follow the value, text must be valid UTF-8, and arrays and objects nest at
// most 127 levels deep.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace lomarin {

using Json = nlohmann::ordered_json;

// Parses `text` strictly, in time linear in its length, times the logarithm of
// its largest object's member count for the repeated-key check, whatever the keys
// are; a refused text is read once more only to word a syntax error. The
// error is a short description (never shown to users). Reading a text it accepts
// leaves no copy of its strings in released memory (see below), so the texts
// that carry passwords and tokens may go through it.
Result<Json, std::string> parse_strict_json(std::string_view text);

// The reader parse_strict_json uses: the same value for every text the
// library's reader accepts (repeated keys refused), nothing for the rest. It keeps
// no copy of a string outside the value, bar a buffer for escapes that is wiped.
std::optional<Json> read_json_keeping_no_copies(std::string_view text);

// The steps the reader has taken on this thread so far, one per key checked and
// one per value placed: a test bounds the reader's work with it.
std::size_t strict_json_work();

// The comparisons of one key with another that the repeated-key check has made
// on this thread so far: a test bounds the check's work with it.
std::size_t strict_json_key_comparisons();

// A record that may arrive as an object by key or as an array in field order.
// `fields` names the record's fields in declaration order. On success the result
// has one entry per field: the value, or nullptr when the field is absent (by key,
// or beyond the end of the array). Unknown keys are ignored.
// Fails when `value` is neither an object nor an array, or the array is longer than
// the field list.
Result<std::vector<const Json*>, std::string> record_fields(const Json& value,
                                                            std::initializer_list<std::string_view> fields);

// Describes a JSON value's type for mismatch messages: "null", "a boolean", "a string", …
std::string describe_json_type(const Json& value);

}  // namespace lomarin
