#include "core/strict_json.hpp"

#include <unordered_set>

namespace lomarin {
namespace {

// Values nested deeper than this are refused: everything that later walks a
// value (copying, wiping, writing) recurses once per level.
constexpr std::size_t kMaxNesting = 127;

thread_local std::size_t t_work = 0;

// SAX handler building an ordered_json while rejecting repeated keys.
class StrictBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(binary_t&) { return fail_with("binary values are not JSON"); }

  bool start_object(std::size_t) {
    if (frames_.size() >= kMaxNesting) return fail_with("nested too deeply");
    frames_.push_back(Frame{Json::object(), {}, {}});
    return true;
  }
  bool key(string_t& k) {
    auto& frame = frames_.back();
    ++t_work;
    if (!frame.keys.insert(k).second) return fail_with("repeated key \"" + k + "\"");
    frame.pending_key = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) {
    if (frames_.size() >= kMaxNesting) return fail_with("nested too deeply");
    frames_.push_back(Frame{Json::array(), {}, {}});
    return true;
  }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    if (error_.empty()) error_ = ex.what();
    return false;
  }

  Json take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  struct Frame {
    Json value;
    std::unordered_set<std::string> keys;
    std::string pending_key;
  };

  bool put(Json v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      return true;
    }
    auto& frame = frames_.back();
    ++t_work;
    if (frame.value.is_object()) {
      // The key is known to be new (checked above): append it in order without the
      // ordered map's own search for it, which would make a large object quadratic.
      auto& entries = frame.value.get_ref<Json::object_t&>();
      static_cast<Json::object_t::Container&>(entries).emplace_back(std::move(frame.pending_key), std::move(v));
    } else {
      frame.value.push_back(std::move(v));
    }
    return true;
  }
  bool close() {
    Json v = std::move(frames_.back().value);
    frames_.pop_back();
    return put(std::move(v));
  }
  bool fail_with(std::string message) {
    error_ = std::move(message);
    return false;
  }

  std::vector<Frame> frames_;
  Json root_;
  std::string error_;
};

}  // namespace

std::size_t strict_json_work() { return t_work; }

Result<Json, std::string> parse_strict_json(std::string_view text) {
  StrictBuilder builder;
  bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
  if (!ok) return fail(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  return builder.take();
}

Result<std::vector<const Json*>, std::string> record_fields(const Json& value,
                                                            std::initializer_list<std::string_view> fields) {
  std::vector<const Json*> out(fields.size(), nullptr);
  if (value.is_object()) {
    std::size_t i = 0;
    for (auto name : fields) {
      auto it = value.find(std::string(name));
      if (it != value.end()) out[i] = &*it;
      ++i;
    }
    return out;
  }
  if (value.is_array()) {
    if (value.size() > fields.size()) {
      return fail("invalid length " + std::to_string(value.size()) + ", expected at most " +
                  std::to_string(fields.size()) + " elements");
    }
    for (std::size_t i = 0; i < value.size(); ++i) out[i] = &value[i];
    return out;
  }
  return fail("invalid type: " + describe_json_type(value) + ", expected a map or a sequence");
}

std::string describe_json_type(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::string: return "string " + value.dump();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::object: return "map";
    case Json::value_t::array: return "sequence";
    default: return "value";
  }
}

}  // namespace lomarin
