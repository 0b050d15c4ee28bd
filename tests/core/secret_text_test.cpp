#include "core/secret_text.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace lomarin {
namespace {

// Whether any byte of the string's own buffer (its whole capacity) is still set.
bool buffer_dirty(const std::string& s) {
  const std::string_view bytes(s.data(), s.capacity());
  return bytes.find_first_not_of('\0') != std::string_view::npos;
}

// A short value lives inside the string object, so moving it copies its bytes and
// leaves them in the source; a long one hands over its buffer. Both leave nothing.
TEST(SecretText, TakingAStringLeavesNothingOfItInTheSource) {
  for (const std::string& value :
       std::initializer_list<std::string>{"k", "fifteen-bytes!!", "sixteen-bytes!!!", std::string(40, 'p')}) {
    std::string source = value;
    SecretText secret(std::move(source));
    EXPECT_EQ(secret.str(), value);
    EXPECT_FALSE(buffer_dirty(source)) << value.size() << " bytes";
  }
}

TEST(SecretText, MovingItLeavesNothingBehind) {
  for (const std::string& value : std::initializer_list<std::string>{"k", std::string(40, 'p')}) {
    SecretText first = SecretText::copy_of(value);
    SecretText second(std::move(first));
    EXPECT_EQ(second.str(), value);
    EXPECT_FALSE(buffer_dirty(first.str()));
    SecretText third;
    third = std::move(second);
    EXPECT_EQ(third.str(), value);
    EXPECT_FALSE(buffer_dirty(second.str()));
  }
}

}  // namespace
}  // namespace lomarin
