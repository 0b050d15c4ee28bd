#include "platform/secret_backend_memory.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lomarin::platform {
namespace {

const std::string kEmoji = "\xF0\x9F\x98\x80";  // two UTF-16 units

std::string repeat(const std::string& piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

struct LimitCase {
  const char* label;
  std::string name;
  std::string value;
  std::optional<SecretFailure> failure;
};

TEST(MemorySecretBackend, EnforcesTheCredentialStoreLimits) {
  const std::vector<LimitCase> cases = {
      {"1280 units", "n", std::string(1280, 'x'), {}},
      {"1281 units", "n", std::string(1281, 'x'), SecretFailure::TooLong},
      {"1278 + supplementary", "n", std::string(1278, 'x') + kEmoji, {}},
      {"1279 + supplementary", "n", std::string(1279, 'x') + kEmoji, SecretFailure::TooLong},
      {"640 supplementary (2560 UTF-8 bytes)", "n", repeat(kEmoji, 640), {}},
      {"1281 two-byte characters", "n", repeat("\xC3\xA9", 1281), SecretFailure::TooLong},
      {"empty value", "n", "", {}},
      {"NUL inside a value", "n", std::string("a\0b", 3), {}},
      {"value not UTF-8", "n", "\xC3\x28", SecretFailure::BadEncoding},
      {"value with a lone surrogate", "n", "\xED\xB0\x80", SecretFailure::BadEncoding},
      {"name of 512", std::string(512, 'n'), "v", {}},
      {"name of 513", std::string(513, 'n'), "v", SecretFailure::TooLong},
      {"name of 511 + supplementary", std::string(511, 'n') + kEmoji, "v", SecretFailure::TooLong},
      {"name with NUL", std::string("mail:1\0x", 8), "v", SecretFailure::Invalid},
      {"name not UTF-8", "mail:\xFF", "v", SecretFailure::Invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    MemorySecretBackend backend;
    auto written = backend.write("Lomarin", c.name, c.value);
    if (c.failure) {
      ASSERT_FALSE(written.ok());
      EXPECT_EQ(written.error(), *c.failure);
      EXPECT_TRUE(backend.names("Lomarin").empty());
    } else {
      ASSERT_TRUE(written.ok());
      EXPECT_EQ(backend.read("Lomarin", c.name).value(), std::optional<std::string>(c.value));
    }
  }
}

TEST(MemorySecretBackend, KeepsServicesApartAndTreatsMissingEntriesAsNone) {
  MemorySecretBackend backend;
  ASSERT_TRUE(backend.write("Lomarin", "refresh:h:443", "one").ok());
  ASSERT_TRUE(backend.write("Other", "refresh:h:443", "two").ok());
  EXPECT_EQ(backend.read("Lomarin", "refresh:h:443").value(), std::optional<std::string>("one"));
  ASSERT_TRUE(backend.write("Lomarin", "refresh:h:443", "three").ok());
  EXPECT_EQ(backend.read("Lomarin", "refresh:h:443").value(), std::optional<std::string>("three"));
  ASSERT_TRUE(backend.remove("Lomarin", "refresh:h:443").ok());
  EXPECT_EQ(backend.read("Lomarin", "refresh:h:443").value(), std::nullopt);
  EXPECT_TRUE(backend.remove("Lomarin", "refresh:h:443").ok());
  EXPECT_EQ(backend.read("Other", "refresh:h:443").value(), std::optional<std::string>("two"));
}

}  // namespace
}  // namespace lomarin::platform
