#include "core/secret_store.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/settings.hpp"
#include "platform/secret_backend_memory.hpp"
#include "core/utf8_text.hpp"
#include "support/faulty_secret_backend.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace lomarin {
namespace {

using testing::SecretCall;
using testing::SecretOp;

const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
const std::string kName = "mail:7f3c";

std::string units(std::size_t n, char c = 'x') { return std::string(n, c); }

std::string repeat(const std::string& piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

class SecretStoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::MemorySecretBackend> memory = std::make_shared<platform::MemorySecretBackend>();
  std::shared_ptr<testing::FaultySecretBackend> backend = std::make_shared<testing::FaultySecretBackend>(memory);
  SecretStore store{backend};

  std::vector<std::string> names() const { return memory->names("Lomarin"); }
  std::optional<std::string> raw(const std::string& name) const { return memory->read("Lomarin", name).value(); }

  void write(const std::string& value) { ASSERT_TRUE(store.write_chunked(kName, value).ok()); }
  std::optional<std::string> read() {
    auto r = store.read_chunked(kName);
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : std::nullopt;
  }
  // The base entry and the chunks of one generation, in the order they are stored.
  static std::vector<std::string> layout(char generation, unsigned count) {
    std::vector<std::string> out{kName};
    for (unsigned i = 1; i <= count; ++i) out.push_back(kName + "#" + generation + std::to_string(i));
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(SecretStoreTest, PlainEntriesRoundTripAndMissingOnesAreNoneOrSuccess) {
  auto missing = store.secret_get("refresh:h:443");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
  EXPECT_TRUE(store.secret_delete("refresh:h:443").ok());

  ASSERT_TRUE(store.secret_set("refresh:h:443", "tok\xC3\xA9n").ok());
  EXPECT_EQ(store.secret_get("refresh:h:443").value(), std::optional<std::string>("tok\xC3\xA9n"));
  ASSERT_TRUE(store.secret_set("refresh:h:443", "").ok());
  EXPECT_EQ(store.secret_get("refresh:h:443").value(), std::optional<std::string>(""));
  ASSERT_TRUE(store.secret_delete("refresh:h:443").ok());
  EXPECT_FALSE(store.secret_get("refresh:h:443").value().has_value());
  EXPECT_TRUE(names().empty());
}

struct LayoutCase {
  const char* label;
  std::string value;
  std::vector<std::size_t> chunk_units;  // empty: stored plainly
};

TEST_F(SecretStoreTest, ValuesAreStoredPlainlyOrInChunksOfAtMostAThousandUnits) {
  const std::vector<LayoutCase> cases = {
      {"empty", "", {}},
      {"1000 units", units(1000), {}},
      {"1001 units", units(1001), {1000, 1}},
      {"998 + supplementary = 1000", units(998) + kEmoji, {}},
      {"999 + supplementary is never split", units(999) + kEmoji, {999, 2}},
      {"units are counted, not bytes", repeat("\xC3\xA9", 2000), {1000, 1000}},
      {"all supplementary", repeat(kEmoji, 501), {1000, 2}},
      {"header-like and short", "lomarin-chunked:v1:hello", {24}},
      {"exactly the prefix", "lomarin-chunked:v1:", {19}},
      {"one byte short of the prefix", "lomarin-chunked:v1", {}},
      {"looks like a valid header", "lomarin-chunked:v1:a:1", {22}},
      {"64 full chunks", units(64000), std::vector<std::size_t>(64, 1000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(store.remove_chunked(kName).ok());
    write(c.value);
    if (c.chunk_units.empty()) {
      EXPECT_EQ(names(), std::vector<std::string>{kName});
      EXPECT_EQ(raw(kName), c.value);
    } else {
      const auto count = static_cast<unsigned>(c.chunk_units.size());
      EXPECT_EQ(names(), layout('a', count));
      EXPECT_EQ(raw(kName), "lomarin-chunked:v1:a:" + std::to_string(count));
      for (unsigned i = 1; i <= count; ++i) {
        auto chunk = raw(kName + "#a" + std::to_string(i));
        ASSERT_TRUE(chunk.has_value());
        EXPECT_EQ(utf16_length(*chunk), c.chunk_units[i - 1]) << "chunk " << i;
      }
    }
    EXPECT_EQ(read(), c.value);
  }
}

TEST_F(SecretStoreTest, RewritingALongValueAlternatesGenerationsAndLeavesOnlyTheCurrentOne) {
  write("short");  // a plain old value gives generation a
  const std::vector<std::pair<std::string, unsigned>> writes = {
      {units(2500, 'p'), 3}, {units(1500, 'q'), 2}, {units(3000, 'r'), 3}, {units(1001, 's'), 2}};
  char expected = 'a';
  for (const auto& [value, count] : writes) {
    write(value);
    EXPECT_EQ(raw(kName), std::string("lomarin-chunked:v1:") + expected + ":" + std::to_string(count));
    EXPECT_EQ(names(), layout(expected, count));
    EXPECT_EQ(read(), value);
    expected = expected == 'a' ? 'b' : 'a';
  }
}

TEST_F(SecretStoreTest, AShortValueReplacesThreeChunksWithOnePlainEntry) {
  write(units(2001));
  ASSERT_EQ(names(), layout('a', 3));
  write("app-password");
  EXPECT_EQ(names(), std::vector<std::string>{kName});
  EXPECT_EQ(read(), "app-password");
}

TEST_F(SecretStoreTest, AMissingChunkMakesTheWholeValueNone) {
  write(units(2500));
  ASSERT_TRUE(memory->remove("Lomarin", kName + "#a2").ok());
  auto value = store.read_chunked(kName);
  ASSERT_TRUE(value.ok());
  EXPECT_FALSE(value->has_value());
  // Nothing at all is none too.
  EXPECT_FALSE(store.read_chunked("mail:never").value().has_value());
}

TEST_F(SecretStoreTest, OnlyWellFormedHeadersAreFollowed) {
  // Chunks of both letters exist, so a header taken for valid would read "xyz".
  for (char g : {'a', 'b'}) {
    ASSERT_TRUE(store.secret_set(kName + "#" + g + "1", "x").ok());
    ASSERT_TRUE(store.secret_set(kName + "#" + g + "2", "y").ok());
    ASSERT_TRUE(store.secret_set(kName + "#" + g + "3", "z").ok());
  }
  struct Case {
    std::string tail;
    std::optional<std::string> chunked;  // the value when the header is valid
  };
  const std::vector<Case> cases = {
      {"a:3", "xyz"},   {"b:3", "xyz"},   {"a:+3", "xyz"},  {"b:+03", "xyz"}, {"a:1", "x"},
      {"c:2", {}},      {"a:65", {}},     {"a:0", {}},      {"a:-1", {}},     {"a:+0", {}},
      {"a:", {}},       {"a:+", {}},      {"a:++3", {}},    {"a: 3", {}},     {"a:3 ", {}},
      {"a:3:1", {}},    {"ab:3", {}},     {"A:3", {}},      {":3", {}},       {"a", {}},
      {"", {}},         {"a:18446744073709551617", {}},     {"a:0000000000000000000000003", "xyz"},
      {"a:\xEF\xBC\x93", {}},  // a full-width digit three
  };
  for (const auto& c : cases) {
    const std::string text = "lomarin-chunked:v1:" + c.tail;
    SCOPED_TRACE(text);
    ASSERT_TRUE(store.secret_set(kName, text).ok());
    EXPECT_EQ(read(), c.chunked ? *c.chunked : text);
  }
}

TEST_F(SecretStoreTest, RemovingAPlainValueProbesTheFirstChunkOfEachGeneration) {
  write("plain");
  backend->clear_calls();
  ASSERT_TRUE(store.remove_chunked(kName).ok());
  const std::vector<SecretCall> expected = {
      {SecretOp::Read, kName}, {SecretOp::Read, kName + "#a1"}, {SecretOp::Read, kName + "#b1"},
      {SecretOp::Remove, kName}};
  EXPECT_EQ(backend->calls(), expected);
  EXPECT_TRUE(names().empty());
}

TEST_F(SecretStoreTest, RemovingAChunkedValueDeletesKnownChunksAndProbesLeftovers) {
  write(units(1500));  // a:2
  // Leftovers of a write that failed before its header: b1 and b2.
  ASSERT_TRUE(memory->write("Lomarin", kName + "#b1", "left").ok());
  ASSERT_TRUE(memory->write("Lomarin", kName + "#b2", "over").ok());
  backend->clear_calls();
  ASSERT_TRUE(store.remove_chunked(kName).ok());
  const std::vector<SecretCall> expected = {
      {SecretOp::Read, kName},           {SecretOp::Remove, kName + "#a1"}, {SecretOp::Remove, kName + "#a2"},
      {SecretOp::Read, kName + "#a3"},   {SecretOp::Read, kName + "#b1"},   {SecretOp::Remove, kName + "#b1"},
      {SecretOp::Read, kName + "#b2"},   {SecretOp::Remove, kName + "#b2"}, {SecretOp::Read, kName + "#b3"},
      {SecretOp::Remove, kName}};
  EXPECT_EQ(backend->calls(), expected);
  EXPECT_TRUE(names().empty());
  EXPECT_TRUE(store.remove_chunked(kName).ok());  // nothing left is success
}

struct FaultCase {
  const char* label;
  SecretOp op;
  std::string entry;
  bool reads_new;  // whether a reader sees the new value after the failure
};

TEST_F(SecretStoreTest, AFailureHalfWayKeepsAWholeValueReadable) {
  const std::string old_value = units(2500, 'o');  // a:3
  const std::string new_value = units(1800, 'n');  // b:2
  const std::vector<FaultCase> cases = {
      {"reading the base entry", SecretOp::Read, kName, false},
      {"writing the first new chunk", SecretOp::Write, kName + "#b1", false},
      {"writing the second new chunk", SecretOp::Write, kName + "#b2", false},
      {"writing the header", SecretOp::Write, kName, false},
      {"deleting an old chunk", SecretOp::Remove, kName + "#a2", true},
      {"probing for old leftovers", SecretOp::Read, kName + "#a4", true},
      {"probing for new leftovers", SecretOp::Read, kName + "#b3", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(store.remove_chunked(kName).ok());
    write(old_value);
    testing::LogCapture capture;
    backend->fail_on(c.op, c.entry, SecretFailure::PlatformFailure);
    auto r = store.write_chunked(kName, new_value);
    backend->clear_faults();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), AppError::make(codes::kSecureStorageUnavailable));
    auto events = capture.events_named("secure_store.error");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["fields"]["kind"], "platform_failure");

    EXPECT_EQ(read(), c.reads_new ? new_value : old_value);
    // The next write and a removal clean up whatever the failure left.
    write(units(1200, 'm'));
    EXPECT_EQ(read(), units(1200, 'm'));
    ASSERT_TRUE(store.remove_chunked(kName).ok());
    EXPECT_TRUE(names().empty()) << ::testing::PrintToString(names());
  }
}

// Another tool's copy of the entry beside ours makes every read ambiguous; a write
// replaces both copies, so it must not need to read the old form first.
TEST_F(SecretStoreTest, AWriteOverAnEntryHeldTwiceLeavesOnlyTheNewValue) {
  struct Case {
    const char* label;
    std::string value;
    std::vector<std::string> layout;
  };
  const Case cases[] = {
      {"plain", "short", {kName}},
      {"chunked", units(1800, 'n'), layout('a', 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(store.remove_chunked(kName).ok());
    write(units(2500, 'o'));  // a:3
    // The other copy's chunks, of the other letter.
    for (const char* chunk : {"#b1", "#b2"}) ASSERT_TRUE(memory->write("Lomarin", kName + chunk, "theirs").ok());
    // The base entry, and a chunk past the old ones, read as held twice until written.
    backend->fail_on(SecretOp::Read, kName, SecretFailure::Ambiguous);
    backend->fail_on(SecretOp::Read, kName + "#a4", SecretFailure::Ambiguous);
    testing::LogCapture capture;
    auto written = store.write_chunked(kName, c.value);
    backend->clear_faults();
    ASSERT_TRUE(written.ok()) << written.error().code;
    EXPECT_TRUE(capture.events_named("secure_store.error").empty());
    EXPECT_EQ(read(), c.value);
    EXPECT_EQ(names(), c.layout);
  }
}

TEST_F(SecretStoreTest, APlainWriteOverChunksIsReadableEvenWhenOldChunksStay) {
  write(units(2500, 'o'));
  backend->fail_on(SecretOp::Remove, kName + "#a1", SecretFailure::PlatformFailure);
  EXPECT_FALSE(store.write_chunked(kName, "fresh").ok());
  EXPECT_EQ(read(), "fresh");
}

TEST_F(SecretStoreTest, AValueAboveSixtyFourChunksIsRefusedAndNothingIsWritten) {
  write(units(1500, 'o'));
  const auto before = names();
  for (const std::string& value : {units(64001), units(63999) + kEmoji, repeat(kEmoji, 32001)}) {
    testing::LogCapture capture;
    backend->clear_calls();
    auto r = store.write_chunked(kName, value);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), AppError::make(codes::kSecureStorageUnavailable));
    auto events = capture.events_named("secure_store.error");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["fields"]["kind"], "too_long");
    for (const auto& call : backend->calls()) EXPECT_NE(call.op, SecretOp::Write) << call;
    EXPECT_EQ(names(), before);
    EXPECT_EQ(read(), units(1500, 'o'));
  }
}

TEST_F(SecretStoreTest, TextThatIsNotUtf8IsRefusedBeforeAnythingIsWritten) {
  for (const std::string& value : {std::string("ab\xFF"), std::string("\xED\xA0\x80"), units(1500) + "\xC3"}) {
    backend->clear_calls();
    EXPECT_FALSE(store.write_chunked(kName, value).ok());
    for (const auto& call : backend->calls()) EXPECT_NE(call.op, SecretOp::Write) << call;
  }
  EXPECT_TRUE(names().empty());
}

TEST_F(SecretStoreTest, MissingEntryFailuresAreNoneOrSuccessOnlyWhereAllowed) {
  testing::LogCapture capture;
  backend->fail_on(SecretOp::Read, "e", SecretFailure::NoEntry);
  backend->fail_on(SecretOp::Remove, "e", SecretFailure::NoEntry);
  backend->fail_on(SecretOp::Write, "e", SecretFailure::NoEntry);
  auto got = store.secret_get("e");
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(got->has_value());
  EXPECT_TRUE(store.secret_delete("e").ok());
  EXPECT_TRUE(capture.events_named("secure_store.error").empty());

  EXPECT_FALSE(store.secret_set("e", "v").ok());
  auto events = capture.events_named("secure_store.error");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["fields"]["kind"], "no_entry");
}

TEST(SecureStoreError, EveryFailureIsOneErrorEventAndSecureStorageUnavailable) {
  const std::vector<std::pair<SecretFailure, std::string>> cases = {
      {SecretFailure::PlatformFailure, "platform_failure"}, {SecretFailure::NoStorageAccess, "no_storage_access"},
      {SecretFailure::NoEntry, "no_entry"},                 {SecretFailure::BadEncoding, "bad_encoding"},
      {SecretFailure::TooLong, "too_long"},                 {SecretFailure::Invalid, "invalid"},
      {SecretFailure::Ambiguous, "ambiguous"}};
  for (const auto& [failure, kind] : cases) {
    testing::LogCapture capture;
    const AppError e = secure_store_error(failure);
    EXPECT_EQ(e.code, "SECURE_STORAGE_UNAVAILABLE");
    EXPECT_FALSE(e.retryable);
    EXPECT_TRUE(e.issues.empty());
    auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["level"], "ERROR");
    EXPECT_EQ(events[0]["target"], "lomarin");
    EXPECT_EQ(events[0]["fields"], (Json{{"event", "secure_store.error"}, {"kind", kind}}));
  }
}

TEST_F(SecretStoreTest, FailuresNeverLogTheEntryNameOrTheValue) {
  testing::LogCapture capture;
  backend->fail_on(SecretOp::Write, "refresh:secret-host.example:443", SecretFailure::Invalid);
  EXPECT_FALSE(store.secret_set("refresh:secret-host.example:443", "s3cr3t-token").ok());
  EXPECT_FALSE(store.secret_set(units(513), "s3cr3t-token").ok());  // too long a name
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("secret-host"), std::string::npos) << line;
    EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
    EXPECT_EQ(line.find("xxxx"), std::string::npos) << line;
  }
}

TEST(SecretEntryName, IsMadeFromTheServerAddressInForce) {
  testing::TempDir dir;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://api.example.org", "refresh:api.example.org:443"},
      {"https://API.Example.org:8443/", "refresh:api.example.org:8443"},
      {"http://localhost:8080", "refresh:localhost:8080"},
      {"http://127.0.0.1", "refresh:127.0.0.1:80"},
      {"http://[::1]:9000", "refresh:[::1]:9000"},
  };
  for (const auto& [address, expected] : cases) {
    SCOPED_TRACE(address);
    Settings settings = default_settings();
    settings.api_base_url = address;
    SettingsStore settings_store(dir.path() / "settings.json", settings);
    EXPECT_EQ(secret_entry_name("refresh", settings_store), expected);
  }
  // The name follows a change of address at once.
  Settings settings = default_settings();
  settings.api_base_url = "https://one.example";
  SettingsStore settings_store(dir.path() / "settings.json", settings);
  EXPECT_EQ(secret_entry_name("refresh", settings_store), "refresh:one.example:443");
  settings.api_base_url = "http://localhost:8080";
  settings_store.replace(settings);
  EXPECT_EQ(secret_entry_name("refresh", settings_store), "refresh:localhost:8080");
}

}  // namespace
}  // namespace lomarin
