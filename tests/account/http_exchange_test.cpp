#include "account/http_exchange.hpp"

#include <gtest/gtest.h>

namespace lomarin {
namespace {

TEST(SerializeQuery, SortsKeysEncodesValuesAndDropsStructures) {
  struct Case {
    const char* query;
    const char* text;
  };
  const Case cases[] = {
      {R"({"limit":20,"cursor":"a b","tags":["x"],"since":null})", "cursor=a+b&limit=20"},
      {R"({})", ""},
      {R"({"b":true,"a":false,"c":-7})", "a=false&b=true&c=-7"},
      {R"({"x":1.5,"y":20.0,"z":0.1,"w":1e300})", "w=1e%2B300&x=1.5&y=20.0&z=0.1"},
      {R"({"s":0.0001,"t":1e5})", "s=0.0001&t=100000.0"},
      {R"({"q":"é&=/?*-._~+"})", "q=%C3%A9%26%3D%2F%3F*-._%7E%2B"},
      {R"({"B":"1","a":"2","_":"3"})", "B=1&_=3&a=2"},  // byte order
      {R"({"k y":"v","o":{"a":1}})", "k+y=v"},
      {R"({"big":18446744073709551615})", "big=18446744073709551615"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serialize_query(Json::parse(c.query)), c.text) << c.query;
  }
}

TEST(CompactSortedJson, SortsEveryObjectAndKeepsArrayOrder) {
  const Json v = Json::parse(R"({"z":1,"a":{"y":[3,{"d":null,"c":"é"}],"b":true},"m":2.5})");
  EXPECT_EQ(compact_sorted_json(v), R"({"a":{"b":true,"y":[3,{"c":"é","d":null}]},"m":2.5,"z":1})");
  EXPECT_EQ(compact_sorted_json(Json::object()), "{}");
}

TEST(ParseProblem, ReadsTheServersErrorBody) {
  auto p = parse_problem(R"({"type":"x","code":"VALIDATION_FAILED","status":400,"issues":[{"path":"email","code":"invalid"}],"requestId":"r"})");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (AppError{"VALIDATION_FAILED", false, std::nullopt, {{"email", "invalid"}}}));

  p = parse_problem(R"({"code":"RATE_LIMITED","retryable":true,"retryAfterSeconds":30})");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (AppError{"RATE_LIMITED", true, 30, {}}));

  p = parse_problem(R"(["BUSY",true,null,[["a","b"],{"code":"d","path":"c"}]])");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (AppError{"BUSY", true, std::nullopt, {{"a", "b"}, {"c", "d"}}}));

  p = parse_problem(R"(["X",false,18446744073709551615])");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->retry_after_seconds, 18446744073709551615ull);
}

TEST(ParseProblem, RefusesBodiesThatAreNotProblems) {
  const char* cases[] = {
      R"({"retryable":true})",                              // no code
      R"({"code":"A","code":"B"})",                         // repeated key
      R"({"code":"A","retryAfterSeconds":1.5})",            // fraction
      R"({"code":"A","retryAfterSeconds":-1})",             // negative
      R"({"code":"A","retryAfterSeconds":1e2})",            // exponent
      R"({"code":"A","retryAfterSeconds":18446744073709551616})",
      R"({"code":"A","retryable":null})",
      R"({"code":"A","retryable":"yes"})",
      R"({"code":"A","issues":null})",
      R"({"code":"A","issues":[{"path":"p"}]})",
      R"({"code":"A","issues":[["p"]]})",
      R"({"code":5})",
      R"(["A",false])",                                     // too short
      R"(["A",false,null,[],1])",                           // too long
      R"({"code":"A"} x)",
      "<html>oops</html>",
      "",
  };
  for (const char* text : cases) EXPECT_FALSE(parse_problem(text)) << text;
}

TEST(InterpretResponse, MapsStatusesAndBodies) {
  // At most 127 levels of nesting are read; brackets inside strings do not count.
  const std::string nested127 = std::string(127, '[') + std::string(127, ']');
  const std::string nested128 = std::string(128, '[') + std::string(128, ']');
  const std::string bracket_text = "[\"\\\"" + std::string(200, '[') + "\"]";
  const std::string deep_problem = R"({"code":"X","extra":)" + nested127 + "}";
  struct Case {
    long status;
    const char* body;
    bool ok;
    const char* value_or_code;
    bool retryable;
  };
  const Case cases[] = {
      {204, R"({"ignored":true})", true, "null", false},
      {200, "", true, "null", false},
      {200, "ok", true, "null", false},
      {201, R"({"id":"n1"})", true, R"({"id":"n1"})", false},
      {503, "<html>down</html>", false, "SERVICE_UNAVAILABLE", true},
      {404, "<html>no</html>", false, "INTERNAL", false},
      {500, R"({"code":"A","code":"B"})", false, "SERVICE_UNAVAILABLE", true},
      {429, R"({"code":"RATE_LIMITED","retryable":true,"retryAfterSeconds":1.5})", false, "INTERNAL", false},
      {401, R"({"code":"UNAUTHENTICATED"})", false, "UNAUTHENTICATED", false},
      {302, "", false, "INTERNAL", false},
      {502, R"({"code":"UPSTREAM","retryable":false})", false, "UPSTREAM", false},
      {200, nested127.c_str(), true, nested127.c_str(), false},
      {200, nested128.c_str(), true, "null", false},
      {200, bracket_text.c_str(), true, bracket_text.c_str(), false},
      {500, deep_problem.c_str(), false, "SERVICE_UNAVAILABLE", true},
  };
  for (const auto& c : cases) {
    auto r = interpret_response(c.status, c.body);
    ASSERT_EQ(r.ok(), c.ok) << c.status << " " << c.body;
    if (c.ok) {
      EXPECT_EQ(r->dump(), c.value_or_code) << c.body;
    } else {
      EXPECT_EQ(r.error().code, c.value_or_code) << c.body;
      EXPECT_EQ(r.error().retryable, c.retryable) << c.body;
    }
  }
}

TEST(IsValidMethod, AcceptsTokensOnly) {
  for (const char* m : {"GET", "PATCH", "M-SEARCH", "x!"}) EXPECT_TRUE(is_valid_method(m)) << m;
  for (const char* m : {"", "GE T", "GET\r\n", "G(ET)", "\xc3\xa9"}) EXPECT_FALSE(is_valid_method(m)) << m;
}

}  // namespace
}  // namespace lomarin
