#include <gtest/gtest.h>

#include "core/strict_json.hpp"

namespace lomarin {
namespace {

TEST(StrictJson, RejectsMalformedInput) {
  const std::string bad[] = {
      R"({"a":1,"a":2})",            // repeated key
      R"({"x":{"b":true,"b":false}})", // repeated key, nested
      R"({"a":1} x)",                // trailing garbage
      R"({"a":1}{})",                // a second value
      R"({"a":)",                    // truncated
      "",                            // nothing
      "\"\xff\"",                    // invalid UTF-8
      "{'a':1}",                     // not JSON
  };
  for (const auto& text : bad) EXPECT_FALSE(parse_strict_json(text).ok()) << text;
}

TEST(StrictJson, AcceptsValidInputAndKeepsKeyOrder) {
  auto r = parse_strict_json(" \n{\"b\":1,\"a\":[1,{\"c\":null}],\"s\":\"\xc3\xa9\"}\t\r\n ");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->dump(), "{\"b\":1,\"a\":[1,{\"c\":null}],\"s\":\"\xc3\xa9\"}");
  // The same key in sibling objects is fine.
  EXPECT_TRUE(parse_strict_json(R"([{"a":1},{"a":2}])").ok());
}

TEST(StrictJson, NestingStopsAt127Levels) {
  auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  EXPECT_TRUE(parse_strict_json(nested(127)).ok());
  EXPECT_FALSE(parse_strict_json(nested(128)).ok());
  EXPECT_FALSE(parse_strict_json("{\"fields\":" + nested(1000000) + "}").ok());
}

TEST(RecordFields, ObjectArrayAndErrors) {
  auto obj = parse_strict_json(R"({"b":2,"zz":0,"a":1})").value();
  auto fields = record_fields(obj, {"a", "b", "c"});
  ASSERT_TRUE(fields.ok());
  EXPECT_EQ(*(*fields)[0], 1);
  EXPECT_EQ(*(*fields)[1], 2);
  EXPECT_EQ((*fields)[2], nullptr);

  auto arr = parse_strict_json(R"([1,2])").value();
  fields = record_fields(arr, {"a", "b", "c"});
  ASSERT_TRUE(fields.ok());
  EXPECT_EQ(*(*fields)[1], 2);
  EXPECT_EQ((*fields)[2], nullptr);

  EXPECT_FALSE(record_fields(parse_strict_json("[1,2,3,4]").value(), {"a", "b", "c"}).ok());
  EXPECT_FALSE(record_fields(parse_strict_json("\"x\"").value(), {"a"}).ok());
}

}  // namespace
}  // namespace lomarin

namespace lomarin {
namespace {

std::string object_with_keys(std::size_t n, const char* last_key = nullptr) {
  std::string text = "{";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) text += ',';
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i);
  }
  if (last_key) text += std::string(",\"") + last_key + "\":0";
  return text + "}";
}

TEST(StrictJsonWork, ALargeObjectTakesWorkInProportionToItsKeys) {
  constexpr std::size_t kKeys = 80000;
  const std::string text = object_with_keys(kKeys);
  const std::size_t before = strict_json_work();
  auto parsed = parse_strict_json(text);
  const std::size_t work = strict_json_work() - before;
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(parsed->size(), kKeys);
  EXPECT_EQ(parsed->begin().key(), "k0");
  EXPECT_EQ((*parsed)["k79999"], 79999);
  EXPECT_LE(work, 2 * kKeys + 1);

  // A repeated key is still found at the end of a large object.
  auto repeated = parse_strict_json(object_with_keys(kKeys, "k12345"));
  ASSERT_FALSE(repeated);
  EXPECT_NE(repeated.error().find("k12345"), std::string::npos);
}

}  // namespace
}  // namespace lomarin
