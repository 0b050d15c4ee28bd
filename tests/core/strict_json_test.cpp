#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>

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

// The same type and value at every place (an unsigned and a signed integer are
// told apart, as are 1 and 1.0).
bool same_value(const Json& a, const Json& b) {
  if (a.type() != b.type() || a.size() != b.size()) return false;
  if (a.is_object()) {
    auto x = a.begin();
    auto y = b.begin();
    for (; x != a.end(); ++x, ++y) {
      if (x.key() != y.key() || !same_value(x.value(), y.value())) return false;
    }
    return true;
  }
  if (a.is_array()) {
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_value(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

// The reader that keeps no copies accepts exactly what the library's reader
// accepts, with the same value, and refuses only repeated keys beyond that.
void expect_reads_like_the_library(const std::string& text) {
  const auto ours = read_json_keeping_no_copies(text);
  const Json library = Json::parse(text, nullptr, false);
  if (ours) {
    ASSERT_FALSE(library.is_discarded()) << "accepted what the library refuses: " << text;
    EXPECT_TRUE(same_value(*ours, library)) << text << " read as " << ours->dump() << ", the library reads "
                                            << library.dump();
  } else if (!library.is_discarded()) {
    EXPECT_FALSE(parse_strict_json(text).ok()) << "refused what the library accepts: " << text;
  }
  // Whatever path it takes, the answer is the strict reader's.
  const auto strict = parse_strict_json(text);
  EXPECT_EQ(strict.ok(), ours.has_value()) << text;
}

TEST(StrictJson, TheReaderWithoutCopiesReadsLikeTheLibrary) {
  const std::string cases[] = {
      "0", "-0", "-", "01", "1.", ".5", "+1", "1e", "1E+2", "1e-2", "-1.5e3", "0.0", "1e400", "-1e400", "1e-400",
      "18446744073709551615", "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
      "123456789012345678901234567890", "true", "false", "null", "tru", "nulll", "True", "[]", "{}", "[ ]",
      "{ }", "[1,]", "[,1]", "{\"a\":1,}", "{\"a\" : 1 , \"b\" : [ true , null ] }", "{\"a\"}", "{1:2}",
      "\"\"", "\"a\\\"b\"", "\"\\/\\b\\f\\n\\r\\t\"", "\"\\u00e9\\u00E9\"", "\"\\u0000\"",
      "\"\\ud83d\\ude00\"", "\"\\ud83d\"", "\"\\ude00\"", "\"\\ud83d\\u0041\"", "\"\\u12\"",
      "\"\\x\"", "\"\\", "\"abc", "\"\x01\"", "\"\x7f\"", "\"\xc3\xa9\"", "\"\xc0\x80\"",
      "\"\xe0\x80\x80\"", "\"\xed\xa0\x80\"", "\"\xef\xbf\xbf\"", "\"\xf0\x90\x80\x80\"",
      "\"\xf4\x8f\xbf\xbf\"", "\"\xf4\x90\x80\x80\"", "\"\xf5\x80\x80\x80\"", "\"\xc3\"",
      "\xef\xbb\xbf[1]", "\xef\xbb[1]", " \xef\xbb\xbf[1]", "\t\r\n [1] \n", "\f[1]", "[1]\x00",
      "{\"a\":{\"a\":1}}", "{\"a\":1,\"b\":2,\"a\":3}", "[\"x\\\\y\"]", "{\"\\u0061\":1}",
      "[1 2]", "{\"a\":1 \"b\":2}", "[[[]]]", "[[[]]", "//", "/* */ 1",
  };
  for (const auto& text : cases) expect_reads_like_the_library(text);

  // Texts pieced together from fragments, valid and not.
  const char* fragments[] = {"{", "}", "[", "]", ",", ":", " ", "\"a\"", "\"b\"", "\"\\u00e9x\"",
                             "\"\\ud83d\\ude00\"", "\"\\ud800\"", "1", "-0", "0.5", "2e3", "1e999",
                             "18446744073709551616", "true", "nul", "\"\x01\"", "\"\xc3\xa9\"",
                             "\"\xed\xa0\x80\"", "01", "\"\\\\\"", "-", "\"q\\\"r\""};
  std::mt19937 random(20261215);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(fragments) - 1);
  std::uniform_int_distribution<int> count(1, 9);
  for (int i = 0; i < 40000; ++i) {
    std::string text;
    for (int n = count(random); n > 0; --n) text += fragments[pick(random)];
    expect_reads_like_the_library(text);
    if (::testing::Test::HasFailure()) break;
  }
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

namespace lomarin {
namespace {

// Keys that all have the same std::hash, the hash the library's reader and an
// unordered set of strings use: libstdc++'s 64-bit MurmurHash with its fixed seed.
// Each 8-byte block is mixed alone and then multiplied into the state; two blocks
// whose mixed values differ in the top bit only leave the state differing in that
// bit alone, whatever the state and the seed, so a key made of such blocks with an
// even count of the second one has the hash of the key made of the first alone.
std::vector<std::string> keys_of_one_hash(std::size_t blocks) {
  using u64 = std::uint64_t;
  constexpr u64 kMul = (u64{0xc6a4a793u} << 32) + 0x5bd1e995u;
  u64 inverse = kMul;
  for (int i = 0; i < 6; ++i) inverse *= 2 - kMul * inverse;
  const auto shift_mix = [](u64 v) { return v ^ (v >> 47); };
  const auto mix = [&](u64 k) { return shift_mix(k * kMul) * kMul; };
  const auto unmix = [&](u64 h) { return shift_mix(h * inverse) * inverse; };
  // Two blocks of ASCII bytes (valid UTF-8 whatever they are).
  std::mt19937_64 random(20261215);
  u64 first = 0;
  u64 second = 0;
  do {
    first = random() & 0x7f7f7f7f7f7f7f7full;
    second = unmix(mix(first) ^ (u64{1} << 63));
  } while ((second & 0x8080808080808080ull) != 0);
  std::string a(8, '\0');
  std::string b(8, '\0');
  std::memcpy(a.data(), &first, 8);
  std::memcpy(b.data(), &second, 8);
  std::vector<std::string> keys;
  for (u64 pattern = 0; pattern < (u64{1} << blocks); ++pattern) {
    if (std::popcount(pattern) % 2 != 0) continue;
    std::string key;
    for (std::size_t i = 0; i < blocks; ++i) key += (pattern >> i & 1) ? b : a;
    keys.push_back(std::move(key));
  }
  return keys;
}

std::string quoted(const std::string& key) {
  std::string out = "\"";
  for (const unsigned char c : key) {
    if (c < 0x20 || c == '"' || c == '\\') {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string object_of(const std::vector<std::string>& keys, const std::string& tail) {
  std::string text = "{";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) text += ',';
    text += quoted(keys[i]) + ":" + std::to_string(i);
  }
  return text + tail;
}

// The repeated-key check takes about log n comparisons per key, whatever the keys:
// keys made to share one hash cost no more than others, and a text refused after
// them is not checked a second time.
TEST(StrictJsonWork, KeysOfOneHashCostTheCheckNoMoreThanOtherKeys) {
  const auto keys = keys_of_one_hash(13);  // 4096 keys of 104 bytes
  ASSERT_EQ(keys.size(), 4096u);
  const std::size_t hash = std::hash<std::string>{}(keys[0]);
  for (const auto& key : keys) ASSERT_EQ(std::hash<std::string>{}(key), hash) << "the fixture no longer collides";
  const std::size_t per_key = 2 * 12 + 2;  // the depth of a balanced tree of 4096 keys, and one more look
  const std::size_t bound = keys.size() * per_key;

  const auto comparisons = [](const std::string& text, bool accepted) {
    const std::size_t before = strict_json_key_comparisons();
    const auto parsed = parse_strict_json(text);
    EXPECT_EQ(parsed.ok(), accepted) << (parsed ? std::string() : parsed.error());
    return strict_json_key_comparisons() - before;
  };
  const std::size_t accepted = comparisons(object_of(keys, "}"), true);
  EXPECT_LE(accepted, bound);

  struct Refused {
    const char* what;
    std::string tail;
  };
  const Refused refused[] = {
      {"a repeated key at the end", "," + quoted(keys[1234]) + ":0}"},
      {"not closed", ""},
      {"garbage after the last member", ",}"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    EXPECT_LE(comparisons(object_of(keys, r.tail), false), accepted + per_key) << "the keys were checked twice";
  }
  auto repeated = parse_strict_json(object_of(keys, "," + quoted(keys[1234]) + ":0}"));
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error().rfind("repeated key", 0), 0u) << repeated.error();
}

}  // namespace
}  // namespace lomarin
