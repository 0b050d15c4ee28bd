#include "account/route_table.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/strict_json.hpp"

namespace lomarin {
namespace {

constexpr std::string_view kFatalMessage = "routes.json is generated from contracts and must be valid";

Result<RouteSpec, std::string> read_spec(const Json& element, std::size_t index) {
  const std::string where = "route " + std::to_string(index) + ": ";
  if (element.is_array() && element.size() != 5) {
    return fail(where + "invalid length " + std::to_string(element.size()) + ", expected 5 elements");
  }
  auto fields = record_fields(element, {"id", "method", "path", "auth", "uiCallable"});
  if (!fields) return fail(where + fields.error());
  static constexpr const char* kNames[] = {"id", "method", "path", "auth", "uiCallable"};
  for (std::size_t i = 0; i < 5; ++i) {
    const Json* v = (*fields)[i];
    if (!v) return fail(where + "missing field `" + kNames[i] + "`");
    const bool want_bool = i == 4;
    if (want_bool ? !v->is_boolean() : !v->is_string()) {
      return fail(where + "field `" + kNames[i] + "`: invalid type: " + describe_json_type(*v) + ", expected " +
                  (want_bool ? "a boolean" : "a string"));
    }
  }
  RouteSpec spec;
  spec.id = (*fields)[0]->get<std::string>();
  spec.method = (*fields)[1]->get<std::string>();
  spec.path = (*fields)[2]->get<std::string>();
  spec.auth = (*fields)[3]->get<std::string>();
  spec.ui_callable = (*fields)[4]->get<bool>();
  return spec;
}

std::once_flag g_once;
std::atomic<const RouteTable*> g_table{nullptr};

}  // namespace

Result<RouteTable, std::string> parse_route_table(std::string_view text) {
  auto parsed = parse_strict_json(text);
  if (!parsed) return fail(std::move(parsed).error());
  const Json& root = *parsed;
  if (!root.is_array()) return fail("invalid type: " + describe_json_type(root) + ", expected a sequence");
  RouteTable table;
  table.reserve(root.size());
  std::size_t index = 0;
  for (const Json& element : root) {
    auto spec = read_spec(element, index++);
    if (!spec) return fail(std::move(spec).error());
    std::string key = spec->id;
    table.insert_or_assign(std::move(key), std::move(spec).value());
  }
  return table;
}

RouteTable load_route_table(std::string_view text) {
  auto table = parse_route_table(text);
  if (!table) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(kFatalMessage.size()), kFatalMessage.data(),
                 table.error().c_str());
    std::fflush(stderr);
    std::abort();
  }
  return std::move(table).value();
}

const RouteTable& route_table() {
  std::call_once(g_once, [] {
    // Lives for the rest of the process; never freed, so lookups need no lock.
    g_table.store(new RouteTable(load_route_table(builtin_routes_json())), std::memory_order_release);
  });
  return *g_table.load(std::memory_order_acquire);
}

const RouteSpec* find_route(std::string_view id) {
  const RouteTable& table = route_table();
  auto it = table.find(std::string(id));
  return it == table.end() ? nullptr : &it->second;
}

bool route_table_loaded() { return g_table.load(std::memory_order_acquire) != nullptr; }

}  // namespace lomarin
