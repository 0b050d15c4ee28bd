// No copy of a stored secret is left in memory handed back to the allocator when
// the store reads it only to decide something (what to delete, whether it is
// text): every block released with operator delete is searched for the secret's
// bytes before it is freed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "core/secret_store.hpp"
#include "keyring/keyring_items.hpp"
#include "platform/secret_backends.hpp"
#include "support/freed_blocks.hpp"

namespace {

// The secret looked for; read by every release while a watch lives.
char g_needle[1024];
std::size_t g_needle_size = 0;

bool holds_secret(const unsigned char* block, std::size_t size) {
  return size >= g_needle_size && memmem(block, size, g_needle, g_needle_size) != nullptr;
}

}  // namespace

namespace lomarin {
namespace {

using namespace keyring_test;

// Counts the released blocks holding `secret` while it lives. The secret is long
// enough (16 bytes or more) to live on the heap and to be told apart from chance.
class FreedBlockWatch {
 public:
  explicit FreedBlockWatch(std::string_view secret) {
    EXPECT_GE(secret.size(), 16u);
    EXPECT_LE(secret.size(), sizeof g_needle);
    std::memcpy(g_needle, secret.data(), secret.size());
    g_needle_size = secret.size();
    // Only once the needle is in place.
    watch_.emplace(holds_secret);
  }
  int stop() { return watch_->stop(); }

 private:
  std::optional<freed_blocks::Watch> watch_;
};

class FreedStoredSecrets : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    if (!std::getenv("LOMARIN_TEST_KEYRING")) {
      GTEST_FAIL() << "run these tests through tools/with-keyring.sh; they write into the session's keyring";
    }
  }
  // A distinctive value of the test's length.
  std::string secret_of_length() const {
    const std::string alphabet = "Qz7#kV9!mW2$pL4%xR8&nT3*yH6(bJ5)cF1-";
    std::string out;
    while (out.size() < GetParam()) out += alphabet.substr(0, GetParam() - out.size());
    return out;
  }
  std::shared_ptr<SecretBackend> backend = platform::make_libsecret_backend();
  SecretStore store{backend};
};

TEST_P(FreedStoredSecrets, RemovingAChunkedEntryLeavesNoCopyOfItsPlainValue) {
  // A short mailbox secret is kept plainly under the base name; removing it reads
  // that value to learn whether it is a chunk header.
  const std::string name = "mail:freed-" + std::to_string(GetParam());
  const std::string secret = secret_of_length();
  ASSERT_TRUE(store.write_chunked(name, secret).ok());
  int found = 0;
  {
    FreedBlockWatch watch(secret);
    EXPECT_TRUE(store.remove_chunked(name).ok());
    found = watch.stop();
  }
  EXPECT_EQ(item_count(name), 0u);
  EXPECT_EQ(found, 0) << "released blocks holding the " << GetParam() << "-byte secret";
}

TEST_P(FreedStoredSecrets, AStoredValueThatIsNotTextLeavesNoCopy) {
  const std::string name = "refresh:freed-bytes-" + std::to_string(GetParam()) + ":443";
  // The stored bytes end in one that is never UTF-8.
  const std::string bytes = secret_of_length() + "\xFF";
  store_raw(name, bytes, SECRET_COLLECTION_DEFAULT);
  int found = 0;
  {
    FreedBlockWatch watch(bytes);
    auto read = backend->read("Lomarin", name);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), SecretFailure::BadEncoding);
    EXPECT_FALSE(store.secret_get(name).ok());
    found = watch.stop();
  }
  EXPECT_EQ(found, 0) << "released blocks holding the " << bytes.size() << " stored bytes";
  ASSERT_TRUE(store.secret_delete(name).ok());
}

INSTANTIATE_TEST_SUITE_P(SecretLengths, FreedStoredSecrets,
                         ::testing::Values(std::size_t{16}, std::size_t{40}, std::size_t{900}),
                         [](const auto& p) { return "Bytes" + std::to_string(p.param); });

}  // namespace
}  // namespace lomarin
