/*
 * Tests the JSON records exchanged with the page. analysis_result_to_json writes an analysis
 * result with its keys in a fixed order and each float as its shortest text that reads back to the
 * same value. read_analysis_result accepts both the keyed object and a positional array in that
 * same order, while read_redaction and read_redactions accept keyed objects only. The readers work
 * on values from parse_strict_json, which refuses duplicate keys, and the last test holds the
 * records to the page's shared contract sample.
 */
#include "picture/records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "picture/picture_error.hpp"

namespace lomarin::picture {
namespace {

// Fails the current test on text that does not parse, but returns an empty Json so the caller's
// own checks still run and report.
Json parse(std::string_view text) {
  auto v = parse_strict_json(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : Json();
}

TEST(PictureRecords, AnalysisResultIsWrittenInDeclaredOrderWithShortestFloatText) {
  AnalysisResult r;
  r.width = 400;
  r.height = 300;
  r.format = "png";
  r.preview = "data:image/jpeg;base64,AAAA";
  r.findings.push_back(new_finding(0, "gps", "Location: 1.00000, 2.00000", "d", "exposed", std::nullopt));
  r.findings.push_back(new_finding(1, "qr", "QR code", "d2", "attention", Region{0.1f, 1.0f, -0.25f, 1e-7f}));
  r.text_scanned = true;
  r.qr_scanned = true;
  r.text_stopped_early = true;
  r.faces_stopped_early = true;
  // facesScanned is written false because it was left unset. A missing region is written as null,
  // and 1e-7f prints as 1e-07 while 1.0f keeps its .0.
  EXPECT_EQ(analysis_result_to_json(r).dump(),
            R"({"width":400,"height":300,"format":"png","preview":"data:image/jpeg;base64,AAAA","findings":[)"
            R"({"id":"f0","kind":"gps","label":"Location: 1.00000, 2.00000","detail":"d","severity":"exposed","region":null},)"
            R"({"id":"f1","kind":"qr","label":"QR code","detail":"d2","severity":"attention",)"
            R"("region":{"x":0.1,"y":1.0,"w":-0.25,"h":1e-07}}],"textScanned":true,"facesScanned":false,"qrScanned":true,)"
            R"("qrStoppedEarly":false,"textStoppedEarly":true,"facesStoppedEarly":true})");

  // Every float reads back to itself through the text, and ids follow positions.
  for (float v : {0.1f, 0.3f, 1.0f / 3.0f, 0.99999994f, 123456.79f, 5e-8f, -0.0f}) {
    const Json text = parse(region_to_json({v, 0, 0, 0}).dump());
    EXPECT_EQ(json_number_to_float(text["x"]), v);
  }
  // NaN has no JSON number, so it is written as null.
  EXPECT_EQ(region_to_json({std::nanf(""), 0, 0, 0}).dump(), R"({"x":null,"y":0.0,"w":0.0,"h":0.0})");
  EXPECT_EQ(new_finding(12, "face", "", "", "attention", std::nullopt).id, "f12");
}

TEST(PictureRecords, AnalysisResultReadsBackByKeyAndInFieldOrder) {
  AnalysisResult r{10, 20, "gif", "data:x", {new_finding(0, "face", "Face", "d", "attention", Region{0.5f, 0.25f, 0.125f, 1})},
                   false, false, false, true, true, true};
  const Json json = parse(analysis_result_to_json(r).dump());
  auto back = read_analysis_result(json);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, r);

  // Positional form: after the five leading fields, the six flags run textScanned, facesScanned,
  // qrScanned, qrStoppedEarly, textStoppedEarly, facesStoppedEarly, the same order as the object's
  // keys.
  auto as_array = read_analysis_result(parse(R"([1, 2, "png", "p", [], true, false, false, true, false, true])"));
  ASSERT_TRUE(as_array.ok()) << as_array.error();
  EXPECT_EQ(as_array->format, "png");
  EXPECT_TRUE(as_array->text_scanned);
  EXPECT_FALSE(as_array->qr_scanned);
  EXPECT_TRUE(as_array->qr_stopped_early);
  EXPECT_FALSE(as_array->text_stopped_early);
  EXPECT_FALSE(as_array->faces_scanned);
  EXPECT_TRUE(as_array->faces_stopped_early);

  // Refused: an object missing facesScanned, widths of -1 and 4294967296 (2^32), findings given as
  // an object, and arrays that are short of eleven elements or hold a string where a flag belongs.
  for (const char* bad : {R"({"width":1,"height":2,"format":"png","preview":"p","findings":[],"textScanned":true})",
                          R"({"width":-1,"height":2,"format":"png","preview":"p","findings":[],"textScanned":true,"facesScanned":true})",
                          R"({"width":4294967296,"height":2,"format":"png","preview":"p","findings":[],"textScanned":true,"facesScanned":true})",
                          R"({"width":1,"height":2,"format":"png","preview":"p","findings":{},"textScanned":true,"facesScanned":true})",
                          R"([1, 2, "png", "p", [{"id":"f0","kind":"k","label":"","detail":"","severity":"severe","region":null}], true, false, true])",
                          R"([1, 2, "png", "p", [{"id":"f0","kind":"k","label":"","detail":"","severity":"info"}], true, false, true])",
                          R"([1, 2, "png", "p", [], true, false])",
                          R"([1, 2, "png", "p", [], true, false, false])",
                          R"([1, 2, "png", "p", [], true, false, false, "no", false])",
                          R"([1, 2, "png", "p", [], true, false, false, true, false])",
                          R"([1, 2, "png", "p", [], true, false, false, true, false, "no"])"}) {
    EXPECT_FALSE(read_analysis_result(parse(bad)).ok()) << bad;
  }
}

TEST(PictureRecords, RedactionReader) {
  struct Case {
    const char* json;
    bool ok;
    Redaction want;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // Keys may come in any order and an extra id is ignored. Numbers outside the float range become
  // infinities, and 18446744073709551615 becomes the nearest float. The mode is matched
  // case-sensitively against cover and blur only, and a missing, null or string coordinate or an
  // array form is refused.
  const Case cases[] = {
      {R"({"x":0,"y":0.5,"w":1,"h":0.25,"mode":"cover"})", true, {0, 0.5f, 1, 0.25f, RedactionMode::Cover}},
      {R"({"mode":"blur","h":1,"w":2,"y":3,"x":4,"id":"f3"})", true, {4, 3, 2, 1, RedactionMode::Blur}},
      {R"({"x":0.1,"y":-7,"w":1e300,"h":-1e300,"mode":"blur"})", true, {0.1f, -7, inf, -inf, RedactionMode::Blur}},
      {R"({"x":18446744073709551615,"y":0,"w":0,"h":0,"mode":"blur"})", true, {1.8446744e19f, 0, 0, 0, RedactionMode::Blur}},
      {R"({"x":0,"y":0,"w":1,"h":1,"mode":"Blur"})", false, {}},
      {R"({"x":0,"y":0,"w":1,"h":1,"mode":"pixelate"})", false, {}},
      {R"({"x":0,"y":0,"w":1,"mode":"blur"})", false, {}},
      {R"({"x":"0","y":0,"w":1,"h":1,"mode":"blur"})", false, {}},
      {R"({"x":null,"y":0,"w":1,"h":1,"mode":"blur"})", false, {}},
      {R"({"x":0,"y":0,"w":1,"h":1,"mode":1})", false, {}},
      {R"([0, 0, 1, 1, "blur"])", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = read_redaction(parse(c.json));
    // The ok flag must match first, because a failed result has no value to compare.
    ASSERT_EQ(r.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*r, c.want);
    }
  }
  // One bad element refuses the list; an empty list is a list.
  EXPECT_FALSE(read_redactions(parse(R"([{"x":0,"y":0,"w":1,"h":1,"mode":"blur"}, {"x":0}])")).ok());
  EXPECT_TRUE(read_redactions(parse("[]")).ok());
  EXPECT_FALSE(read_redactions(parse("{}")).ok());
  // A key given twice never reaches the reader: the strict parser refuses it.
  EXPECT_FALSE(parse_strict_json(R"({"x":0,"x":1,"y":0,"w":1,"h":1,"mode":"blur"})").ok());
}

// The page reads the same sample with its contract (picture_contract.test.ts):
// the reply's keys, their order and types, and the issue codes agree.
TEST(PictureRecords, AgreeWithThePagesContractSample) {
  // The fixtures directory comes from the LOMARIN_PICTURE_FIXTURES macro, and the sample is parsed
  // with Json::parse rather than the strict parser.
  std::ifstream in(std::filesystem::path(LOMARIN_PICTURE_FIXTURES) / "picture-contract.json");
  ASSERT_TRUE(in);
  const Json sample = Json::parse(in);
  auto reply = read_analysis_result(sample["analysisReply"]);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_FALSE(reply->qr_scanned);
  EXPECT_TRUE(reply->qr_stopped_early);
  EXPECT_TRUE(reply->text_stopped_early);
  EXPECT_FALSE(reply->faces_scanned);
  EXPECT_TRUE(reply->faces_stopped_early);
  // Writing the read reply back must give the sample's text exactly, so the key order and float
  // text agree with the page.
  EXPECT_EQ(analysis_result_to_json(*reply).dump(), sample["analysisReply"].dump());
  // The issue codes must match the sample's list element for element, order included.
  std::vector<std::string> codes(std::begin(reasons::kAll), std::end(reasons::kAll));
  EXPECT_EQ(codes, sample["issueCodes"].get<std::vector<std::string>>());
}

}  // namespace
}  // namespace lomarin::picture
