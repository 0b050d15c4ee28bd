// The built-in table of vendor-API routes, generated at build time from the front
// end's API contract as the JSON text "routes.json" and parsed once, at the first
// route call.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "core/result.hpp"

namespace lomarin {

struct RouteSpec {
  std::string id;
  std::string method;
  std::string path;
  std::string auth;  // "none", "access", "refresh" or "browser"
  bool ui_callable = false;
  bool operator==(const RouteSpec&) const = default;
};

using RouteTable = std::unordered_map<std::string, RouteSpec>;

// The generated "routes.json" text built into the program.
std::string_view builtin_routes_json();

// Reads a table text: a JSON array whose elements are objects with the five keys
// (any order, unknown keys skipped, a repeated key refused) or arrays of exactly
// five values in field order. The last row with an id wins. The error describes
// what was wrong.
Result<RouteTable, std::string> parse_route_table(std::string_view text);

// parse_route_table, stopping the program when the text cannot be read.
RouteTable load_route_table(std::string_view text);

// The process's table, loaded from the built-in text on first use.
const RouteTable& route_table();
// The route whose id equals `id` byte for byte, or nullptr.
const RouteSpec* find_route(std::string_view id);
// Whether route_table() has loaded the table yet.
bool route_table_loaded();

}  // namespace lomarin
