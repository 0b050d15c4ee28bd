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

// A form carrying secrets is written once into a buffer reserved at its final size:
// the same text, and no growth that would leave part of it in a released block.
TEST(FormText, SecretFormIsWrittenIntoOneBufferOfItsFinalSize) {
  const FormPairs cases[] = {
      {},
      {{"", ""}},
      {{"grant_type", "refresh_token"}, {"refresh_token", "1//0g-é ~x"}, {"client_id", "id.apps"}},
      {{"code", std::string(300, '%')}, {"code_verifier", std::string(43, 'v')}},
  };
  for (const auto& pairs : cases) {
    WipedString out;
    form_encode_pairs_into(out, pairs);
    EXPECT_EQ(std::string(out.begin(), out.end()), form_encode_pairs(pairs));
    if (out.size() > 15) {
      EXPECT_EQ(out.capacity(), out.size());
    }
  }
}

}  // namespace
}  // namespace lomarin
