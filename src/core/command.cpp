/*
 * Decodes the arguments of one invocation for a command body. Each decoder looks the key up with
 * find, which answers nothing when the arguments are not a JSON object, so a non-object argument
 * list reads as all keys absent. Failures come back as argument-error text naming the command and
 * key. The optional decoders treat an absent key and a JSON null alike, as an empty optional.
 */
#include "core/command.hpp"

namespace lomarin {

// For example, command "save_text", key "path", reason "missing" gives "invalid args `path` for
// command `save_text`: missing".
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason) {
  std::string out = "invalid args `";
  out.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return out;
}

const Json* CommandCall::find(std::string_view key) const {
  if (!inv_.args.is_object()) return nullptr;
  auto it = inv_.args.find(std::string(key));
  return it == inv_.args.end() ? nullptr : &*it;
}

Result<const Json*, std::string> CommandCall::required(std::string_view key) const {
  const Json* v = find(key);
  // The reason names the command and key again, so the whole text reads "invalid args `k` for
  // command `c`: command c missing required key k".
  if (!v) return fail(arg_error(key, "command " + inv_.name + " missing required key " + std::string(key)));
  return v;
}

Result<std::string, std::string> CommandCall::text(std::string_view key) const {
  auto v = required(key);
  if (!v) return fail(std::move(v).error());
  if (!(*v)->is_string()) {
    return fail(arg_error(key, "invalid type: " + describe_json_type(**v) + ", expected a string"));
  }
  return (*v)->get<std::string>();
}

Result<std::optional<Json>, std::string> CommandCall::optional_object(std::string_view key) const {
  const Json* v = find(key);
  // A null value counts as absent, so the page may send null for "not given".
  if (!v || v->is_null()) return std::optional<Json>{};
  if (!v->is_object()) return fail(arg_error(key, "invalid type: " + describe_json_type(*v) + ", expected a map"));
  return std::optional<Json>{*v};
}

Result<std::optional<std::map<std::string, std::string>>, std::string> CommandCall::optional_object_of_texts(
    std::string_view key) const {
  using Out = std::optional<std::map<std::string, std::string>>;
  const Json* v = find(key);
  if (!v || v->is_null()) return Out{};
  if (!v->is_object()) return fail(arg_error(key, "invalid type: " + describe_json_type(*v) + ", expected a map"));
  std::map<std::string, std::string> out;
  // The first value that is not a string fails the whole key; no partly filled map is returned.
  for (const auto& [k, item] : v->items()) {
    if (!item.is_string()) {
      return fail(arg_error(key, "invalid type: " + describe_json_type(item) + ", expected a string"));
    }
    out.emplace(k, item.get<std::string>());
  }
  return Out{std::move(out)};
}

Result<std::optional<Json>, std::string> CommandCall::optional_any(std::string_view key) const {
  const Json* v = find(key);
  // Any JSON type is accepted here; the value is copied out so that it outlives the invocation.
  if (!v || v->is_null()) return std::optional<Json>{};
  return std::optional<Json>{*v};
}

}  // namespace lomarin
