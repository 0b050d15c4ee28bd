#include "core/form_urlencoded.hpp"

#include <gtest/gtest.h>

namespace lomarin {
namespace {

TEST(FormText, EncodesAndDecodesPairs) {
  EXPECT_EQ(form_encode("a b+c/d=é*-._~"), "a+b%2Bc%2Fd%3D%C3%A9*-._%7E");
  EXPECT_EQ(form_encode_pairs({{"grant_type", "authorization_code"}, {"redirect_uri", "http://127.0.0.1:5/callback"}}),
            "grant_type=authorization_code&redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fcallback");
  const FormPairs pairs = form_decode("a=1&&b=x+y%20z&c&d=%zz%4&=e");
  const FormPairs expected = {{"a", "1"}, {"b", "x y z"}, {"c", ""}, {"d", "%zz%4"}, {"", "e"}};
  EXPECT_EQ(pairs, expected);
}

}  // namespace
}  // namespace lomarin
