/*
 * Converts the picture-check records to and from JSON. The writers build objects field by field
 * and pass floats through float_json so that a 32-bit value prints short. The record readers fetch
 * fields through record_fields, check each with a typed helper, and stop at the first failure
 * through PICTURE_FIELD, which unwraps a Result or returns its error. read_redaction instead takes
 * only an object and looks its keys up itself.
 */
#include "picture/records.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace lomarin::picture {

Finding new_finding(std::size_t position, std::string_view kind, std::string_view label, std::string_view detail,
                    std::string_view severity, std::optional<Region> region) {
  // The id is "f" followed by the position, so position 3 gives "f3".
  return Finding{"f" + std::to_string(position), std::string(kind),     std::string(label),
                 std::string(detail),            std::string(severity), region};
}

namespace {

// The double whose shortest text is the float's shortest text, so the JSON writer
// prints 0.1 for 0.1f rather than 0.10000000149011612. Locale-independent.
Json float_json(float value) {
  // NaN and infinities become null, which number_field refuses on reading, so such a region does
  // not read back.
  if (!std::isfinite(value)) return nullptr;
  char text[64];
  // to_chars with no format gives the shortest text that reads back to the same float. Parsing
  // that text as a double yields the double nearest it, so 0.1f gives 0.1. If to_chars fails, the
  // plain widened value is kept.
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  double out = value;
  if (ec == std::errc()) std::from_chars(text, end, out);
  return out;
}

const char* severity_ok(const std::string& s) {
  // Returns null when the severity is one of the three known ones, and the reason text otherwise.
  return (s == "exposed" || s == "attention" || s == "info") ? nullptr : "unknown severity";
}

Result<float, std::string> number_field(const Json* v, std::string_view key) {
  if (!v) return fail("missing field `" + std::string(key) + "`");
  if (!v->is_number()) return fail("invalid type for `" + std::string(key) + "`: " + describe_json_type(*v) + ", expected f32");
  // Any JSON number passes, integers included. The conversion to float may round the value or make
  // it infinite.
  return json_number_to_float(*v);
}

Result<std::string, std::string> text_field(const Json* v, std::string_view key) {
  if (!v) return fail("missing field `" + std::string(key) + "`");
  if (!v->is_string()) return fail("invalid type for `" + std::string(key) + "`: " + describe_json_type(*v) + ", expected a string");
  return v->get<std::string>();
}

Result<bool, std::string> bool_field(const Json* v, std::string_view key) {
  if (!v) return fail("missing field `" + std::string(key) + "`");
  if (!v->is_boolean()) return fail("invalid type for `" + std::string(key) + "`: " + describe_json_type(*v) + ", expected a boolean");
  return v->get<bool>();
}

Result<std::uint32_t, std::string> u32_field(const Json* v, std::string_view key) {
  if (!v) return fail("missing field `" + std::string(key) + "`");
  // Only integers pass, so a float such as 3.0 is refused, and so is any negative integer.
  if (!v->is_number_unsigned() && !(v->is_number_integer() && v->get<std::int64_t>() >= 0)) {
    return fail("invalid type for `" + std::string(key) + "`: " + describe_json_type(*v) + ", expected u32");
  }
  const auto n = v->get<std::uint64_t>();
  // Values of 2^32 and above pass the type check but are refused here.
  if (n > std::numeric_limits<std::uint32_t>::max()) return fail("`" + std::string(key) + "` out of range for u32");
  return static_cast<std::uint32_t>(n);
}

// Evaluates a Result into var_r. On failure it returns that error from the enclosing function;
// otherwise it moves the value into var. Each use in one function therefore needs a distinct name.
#define PICTURE_FIELD(var, expr) \
  auto var##_r = (expr);         \
  if (!var##_r) return fail(std::move(var##_r).error()); \
  auto var = std::move(var##_r).value()

}  // namespace

float json_number_to_float(const Json& number) {
  // Integers convert straight from their own type, so a large one is rounded once to the nearest
  // float rather than first through double.
  if (number.is_number_unsigned()) return static_cast<float>(number.get<std::uint64_t>());
  if (number.is_number_integer()) return static_cast<float>(number.get<std::int64_t>());
  const double d = number.get<double>();
  // Values that round beyond the largest float become infinite, as a float cast
  // on this hardware would, without the cast's undefined behaviour.
  if (std::fabs(d) >= 0x1.ffffffp+127) return std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(d > 0 ? 1 : -1));
  return static_cast<float>(d);
}

Json region_to_json(const Region& r) {
  Json out = Json::object();
  out["x"] = float_json(r.x);
  out["y"] = float_json(r.y);
  out["w"] = float_json(r.w);
  out["h"] = float_json(r.h);
  return out;
}

Json finding_to_json(const Finding& f) {
  Json out = Json::object();
  out["id"] = f.id;
  out["kind"] = f.kind;
  out["label"] = f.label;
  out["detail"] = f.detail;
  out["severity"] = f.severity;
  // An absent region is written as null, which read_finding accepts while still requiring the key
  // to be present.
  out["region"] = f.region ? region_to_json(*f.region) : Json(nullptr);
  return out;
}

Json analysis_result_to_json(const AnalysisResult& r) {
  Json out = Json::object();
  out["width"] = r.width;
  out["height"] = r.height;
  out["format"] = r.format;
  out["preview"] = r.preview;
  Json findings = Json::array();
  for (const auto& f : r.findings) findings.push_back(finding_to_json(f));
  out["findings"] = std::move(findings);
  out["textScanned"] = r.text_scanned;
  out["facesScanned"] = r.faces_scanned;
  out["qrScanned"] = r.qr_scanned;
  out["qrStoppedEarly"] = r.qr_stopped_early;
  out["textStoppedEarly"] = r.text_stopped_early;
  out["facesStoppedEarly"] = r.faces_stopped_early;
  return out;
}

Result<Region, std::string> read_region(const Json& value) {
  // record_fields returns one pointer per listed key, in the same order, with null where a key is
  // absent, so the indexes below follow this list.
  auto fields = record_fields(value, {"x", "y", "w", "h"});
  if (!fields) return fail("invalid Region: " + fields.error());
  PICTURE_FIELD(x, number_field((*fields)[0], "x"));
  PICTURE_FIELD(y, number_field((*fields)[1], "y"));
  PICTURE_FIELD(w, number_field((*fields)[2], "w"));
  PICTURE_FIELD(h, number_field((*fields)[3], "h"));
  return Region{x, y, w, h};
}

Result<Finding, std::string> read_finding(const Json& value) {
  auto fields = record_fields(value, {"id", "kind", "label", "detail", "severity", "region"});
  if (!fields) return fail("invalid Finding: " + fields.error());
  PICTURE_FIELD(id, text_field((*fields)[0], "id"));
  PICTURE_FIELD(kind, text_field((*fields)[1], "kind"));
  PICTURE_FIELD(label, text_field((*fields)[2], "label"));
  PICTURE_FIELD(detail, text_field((*fields)[3], "detail"));
  PICTURE_FIELD(severity, text_field((*fields)[4], "severity"));
  // The severity is checked only after all five strings have been read, so a type error in any of
  // them is reported first.
  if (const char* bad = severity_ok(severity)) return fail(std::string(bad) + " `" + severity + "`");
  std::optional<Region> region;
  const Json* r = (*fields)[5];
  if (!r) return fail(std::string("missing field `region`"));
  // A region that is present must read as a full Region, and its read error is returned unchanged.
  if (!r->is_null()) {
    PICTURE_FIELD(box, read_region(*r));
    region = box;
  }
  return Finding{std::move(id), std::move(kind), std::move(label), std::move(detail), std::move(severity), region};
}

Result<AnalysisResult, std::string> read_analysis_result(const Json& value) {
  auto fields =
      record_fields(value, {"width", "height", "format", "preview", "findings", "textScanned", "facesScanned", "qrScanned",
                            "qrStoppedEarly", "textStoppedEarly", "facesStoppedEarly"});
  if (!fields) return fail("invalid AnalysisResult: " + fields.error());
  AnalysisResult out;
  PICTURE_FIELD(width, u32_field((*fields)[0], "width"));
  PICTURE_FIELD(height, u32_field((*fields)[1], "height"));
  PICTURE_FIELD(format, text_field((*fields)[2], "format"));
  PICTURE_FIELD(preview, text_field((*fields)[3], "preview"));
  const Json* list = (*fields)[4];
  // Each finding is read in turn, and the first bad one fails the whole result. The flags are read
  // only after the list.
  if (!list) return fail(std::string("missing field `findings`"));
  if (!list->is_array()) return fail("invalid type for `findings`: " + describe_json_type(*list) + ", expected a sequence");
  for (const auto& item : *list) {
    PICTURE_FIELD(finding, read_finding(item));
    out.findings.push_back(std::move(finding));
  }
  PICTURE_FIELD(text, bool_field((*fields)[5], "textScanned"));
  PICTURE_FIELD(faces, bool_field((*fields)[6], "facesScanned"));
  PICTURE_FIELD(qr, bool_field((*fields)[7], "qrScanned"));
  PICTURE_FIELD(qr_stopped, bool_field((*fields)[8], "qrStoppedEarly"));
  PICTURE_FIELD(text_stopped, bool_field((*fields)[9], "textStoppedEarly"));
  PICTURE_FIELD(faces_stopped, bool_field((*fields)[10], "facesStoppedEarly"));
  // Fields are copied into out only once every check has passed.
  out.width = width;
  out.height = height;
  out.format = std::move(format);
  out.preview = std::move(preview);
  out.text_scanned = text;
  out.faces_scanned = faces;
  out.qr_scanned = qr;
  out.qr_stopped_early = qr_stopped;
  out.text_stopped_early = text_stopped;
  out.faces_stopped_early = faces_stopped;
  return out;
}

Result<Redaction, std::string> read_redaction(const Json& value) {
  // Only an object is accepted here. Keys are looked up directly, so any other keys are ignored.
  if (!value.is_object()) return fail("invalid type: " + describe_json_type(value) + ", expected struct Redaction");
  auto get = [&](const char* key) -> const Json* {
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
  };
  PICTURE_FIELD(x, number_field(get("x"), "x"));
  PICTURE_FIELD(y, number_field(get("y"), "y"));
  PICTURE_FIELD(w, number_field(get("w"), "w"));
  PICTURE_FIELD(h, number_field(get("h"), "h"));
  PICTURE_FIELD(mode_text, text_field(get("mode"), "mode"));
  RedactionMode mode;
  // The mode must match exactly, so any other string, including one that differs only in case, is
  // refused.
  if (mode_text == "blur") {
    mode = RedactionMode::Blur;
  } else if (mode_text == "cover") {
    mode = RedactionMode::Cover;
  } else {
    return fail("unknown variant `" + mode_text + "`, expected `blur` or `cover`");
  }
  return Redaction{x, y, w, h, mode};
}

Result<std::vector<Redaction>, std::string> read_redactions(const Json& value) {
  if (!value.is_array()) return fail("invalid type: " + describe_json_type(value) + ", expected a sequence");
  std::vector<Redaction> out;
  // Space is reserved for every element up front. On the first bad element the partial list is
  // dropped and that element's error is returned.
  out.reserve(value.size());
  for (const auto& item : value) {
    PICTURE_FIELD(r, read_redaction(item));
    out.push_back(r);
  }
  return out;
}

}  // namespace lomarin::picture
