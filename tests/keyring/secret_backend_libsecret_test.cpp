// The libsecret backend against a real gnome-keyring. These tests write into the
// default collection of whatever Secret Service the session bus offers, so they
// only run inside tools/with-keyring.sh, which sets up a throw-away one.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/secret_store.hpp"
#include "keyring/keyring_items.hpp"
#include "platform/secret_backends.hpp"
#include "support/log_capture.hpp"

namespace lomarin {
namespace {

using namespace keyring_test;

const std::string kEmoji = "\xF0\x9F\x98\x80";

class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("LOMARIN_TEST_KEYRING")) {
      GTEST_FAIL() << "run these tests through tools/with-keyring.sh; they write into the session's keyring";
    }
  }
  std::shared_ptr<SecretBackend> backend = platform::make_libsecret_backend();
  SecretStore store{backend};
};

TEST_F(KeyringTest, PlainValuesRoundTripAndAreFoundBySecretTool) {
  const std::string name = "refresh:api.example.org:443";
  const std::string token = "rt-\xC3\xA9" + kEmoji + "-token";
  EXPECT_EQ(store.secret_get(name).value(), std::nullopt);
  EXPECT_TRUE(store.secret_delete(name).ok());

  ASSERT_TRUE(store.secret_set(name, token).ok());
  EXPECT_EQ(store.secret_get(name).value(), std::optional<std::string>(token));
  auto looked_up = spawn({"secret-tool", "lookup", "service", "Lomarin", "entry", name});
  EXPECT_EQ(looked_up.status, 0);
  EXPECT_EQ(looked_up.out, token);

  // Replacing keeps one item, labelled after the entry, holding text.
  ASSERT_TRUE(store.secret_set(name, "second").ok());
  auto items = items_for(name);
  ASSERT_EQ(items.size(), 1u);
  gchar* label = secret_item_get_label(items[0]);
  EXPECT_STREQ(label, ("Lomarin " + name).c_str());
  g_free(label);
  free_items(items);
  EXPECT_EQ(store.secret_get(name).value(), std::optional<std::string>("second"));

  ASSERT_TRUE(store.secret_delete(name).ok());
  EXPECT_EQ(store.secret_get(name).value(), std::nullopt);
  EXPECT_NE(spawn({"secret-tool", "lookup", "service", "Lomarin", "entry", name}).status, 0);
}

TEST_F(KeyringTest, EntriesStoredByOtherToolsAreTheSameEntry) {
  // secret-tool writes under its generic schema; the entry is still ours by its attributes.
  const std::string name = "refresh:other-tool.example:443";
  ASSERT_EQ(spawn({"sh", "-c",
                   "printf %s from-secret-tool | secret-tool store --label=x service Lomarin entry " + name})
                .status,
            0);
  EXPECT_EQ(store.secret_get(name).value(), std::optional<std::string>("from-secret-tool"));
  ASSERT_TRUE(store.secret_delete(name).ok());
  EXPECT_NE(spawn({"secret-tool", "lookup", "service", "Lomarin", "entry", name}).status, 0);
}

// Stores an entry the way the README shows, with secret-tool's own schema.
void store_with_secret_tool(const std::string& entry, const std::string& value) {
  ASSERT_EQ(spawn({"sh", "-c",
                   "printf %s \"$0\" | secret-tool store --label=x service Lomarin entry \"$1\"", value, entry})
                .status,
            0);
}

TEST_F(KeyringTest, AWriteReplacesCopiesUnderAnySchemaAndInAnyCollection) {
  struct Case {
    const char* label;
    bool by_secret_tool;   // a copy with secret-tool's schema in the default collection
    bool in_session;       // a copy with ours in the session collection
  };
  const Case cases[] = {
      {"secret-tool's copy", true, false},
      {"a copy in another collection", false, true},
      {"both, which read as ambiguous", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = "refresh:converge.example:443";
    if (c.by_secret_tool) store_with_secret_tool(name, "from-secret-tool");
    if (c.in_session) store_raw(name, "in-session", SECRET_COLLECTION_SESSION);
    ASSERT_TRUE(store.secret_set(name, "ours").ok());
    EXPECT_EQ(item_count(name), 1u);
    EXPECT_EQ(store.secret_get(name).value(), std::optional<std::string>("ours"));
    EXPECT_EQ(spawn({"secret-tool", "lookup", "service", "Lomarin", "entry", name}).out, "ours");
    ASSERT_TRUE(store.secret_delete(name).ok());
    EXPECT_EQ(item_count(name), 0u);
  }
}

TEST_F(KeyringTest, AChunkedWriteConvergesOverAChunkedCopyOfAnotherTool) {
  // Another tool's chunked copy (generation a, two chunks) beside our own plain copy.
  const std::string name = "mail:converge";
  store_with_secret_tool(name, "lomarin-chunked:v1:a:2");
  store_with_secret_tool(name + "#a1", std::string(1000, 'x'));
  store_with_secret_tool(name + "#a2", "y");
  store_raw(name, "plain", SECRET_COLLECTION_SESSION);
  ASSERT_FALSE(store.read_chunked(name).ok()) << "two copies read as an error";

  const std::string value(1500, 'n');
  ASSERT_TRUE(store.write_chunked(name, value).ok());
  EXPECT_EQ(store.read_chunked(name).value(), std::optional<std::string>(value));
  for (const char* part : {"", "#a1", "#a2"}) EXPECT_EQ(item_count(name + part), 1u) << part;

  ASSERT_TRUE(store.write_chunked(name, "short").ok());
  EXPECT_EQ(store.read_chunked(name).value(), std::optional<std::string>("short"));
  EXPECT_EQ(item_count(name), 1u);
  for (const char* gone : {"#a1", "#a2", "#b1"}) EXPECT_EQ(item_count(name + gone), 0u) << gone;
  ASSERT_TRUE(store.remove_chunked(name).ok());
  EXPECT_EQ(item_count(name), 0u);
}

TEST_F(KeyringTest, EmptyValuesAndValuesWithNulKeepEveryByte) {
  for (const std::string& value : {std::string(), std::string("a\0b", 3)}) {
    ASSERT_TRUE(store.secret_set("refresh:h:443", value).ok());
    EXPECT_EQ(store.secret_get("refresh:h:443").value(), std::optional<std::string>(value));
  }
  ASSERT_TRUE(store.secret_delete("refresh:h:443").ok());
}

TEST_F(KeyringTest, LongValuesAreChunkedAndRemovedCompletely) {
  const std::string name = "mail:7f3c";
  std::string value;
  for (int i = 0; i < 700; ++i) value += "p\xC3\xA9" + kEmoji;  // 2800 units
  ASSERT_TRUE(store.write_chunked(name, value).ok());
  EXPECT_EQ(store.read_chunked(name).value(), std::optional<std::string>(value));
  EXPECT_EQ(spawn({"secret-tool", "lookup", "service", "Lomarin", "entry", name}).out, "lomarin-chunked:v1:a:3");
  EXPECT_EQ(spawn({"secret-tool", "lookup", "service", "Lomarin", "entry", name + "#a3"}).status, 0);

  const std::string next(1500, 'q');
  ASSERT_TRUE(store.write_chunked(name, next).ok());
  EXPECT_EQ(store.read_chunked(name).value(), std::optional<std::string>(next));
  EXPECT_EQ(spawn({"secret-tool", "lookup", "service", "Lomarin", "entry", name}).out, "lomarin-chunked:v1:b:2");
  for (const char* gone : {"#a1", "#a2", "#a3"}) EXPECT_TRUE(items_for(name + gone).empty()) << gone;

  ASSERT_TRUE(store.remove_chunked(name).ok());
  EXPECT_EQ(store.read_chunked(name).value(), std::nullopt);
  for (const char* gone : {"", "#b1", "#b2"}) EXPECT_TRUE(items_for(name + gone).empty()) << gone;
}

TEST_F(KeyringTest, EntryNamesListTheServiceEntriesOnceWhateverWroteThem) {
  ASSERT_TRUE(store.secret_set("mail:list-1", "app password").ok());
  ASSERT_TRUE(store.write_chunked("mail:list-2", std::string(2500, 'r')).ok());  // a header and three pieces
  store_raw("mail:list-3", "one", SECRET_COLLECTION_DEFAULT);
  store_raw("mail:list-3", "two", SECRET_COLLECTION_SESSION);  // twice, in two collections
  ASSERT_EQ(spawn({"sh", "-c", "printf x | secret-tool store --label=x service Other entry mail:list-foreign"}).status,
            0);

  auto names = backend->entry_names("Lomarin");
  ASSERT_TRUE(names.ok());
  std::vector<std::string> ours;
  for (const auto& n : *names) {
    if (n.rfind("mail:list-", 0) == 0) ours.push_back(n);
  }
  std::sort(ours.begin(), ours.end());
  EXPECT_EQ(ours, (std::vector<std::string>{"mail:list-1", "mail:list-2", "mail:list-2#a1", "mail:list-2#a2",
                                            "mail:list-2#a3", "mail:list-3"}));

  ASSERT_TRUE(store.remove_all_starting_with("mail:list-").ok());
  for (const char* gone : {"mail:list-1", "mail:list-2", "mail:list-2#a1", "mail:list-2#a3", "mail:list-3"}) {
    EXPECT_TRUE(items_for(gone).empty()) << gone;
  }
  auto foreign = spawn({"secret-tool", "lookup", "service", "Other", "entry", "mail:list-foreign"});
  EXPECT_EQ(foreign.out, "x");
  spawn({"secret-tool", "clear", "service", "Other", "entry", "mail:list-foreign"});
}

TEST_F(KeyringTest, TheStoreLimitsApplyAsForAnyBackend) {
  ASSERT_TRUE(backend->write("Lomarin", "limit", std::string(1280, 'x')).ok());
  EXPECT_EQ(backend->read("Lomarin", "limit").value(), std::optional<std::string>(std::string(1280, 'x')));
  auto too_long = backend->write("Lomarin", "limit", std::string(1279, 'x') + kEmoji);
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error(), SecretFailure::TooLong);
  EXPECT_EQ(backend->read("Lomarin", "limit").value(), std::optional<std::string>(std::string(1280, 'x')));
  auto long_name = backend->write("Lomarin", std::string(513, 'n'), "v");
  ASSERT_FALSE(long_name.ok());
  EXPECT_EQ(long_name.error(), SecretFailure::TooLong);
  ASSERT_TRUE(backend->remove("Lomarin", "limit").ok());

  testing::LogCapture capture;
  auto refused = store.secret_set("refresh:h:443", std::string(1281, 'x'));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "SECURE_STORAGE_UNAVAILABLE");
  auto events = capture.events_named("secure_store.error");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["fields"]["kind"], "too_long");
  EXPECT_TRUE(items_for("refresh:h:443").empty());

  auto chunked = store.write_chunked("mail:big", std::string(64001, 'x'));
  ASSERT_FALSE(chunked.ok());
  EXPECT_EQ(chunked.error().code, "SECURE_STORAGE_UNAVAILABLE");
  EXPECT_TRUE(items_for("mail:big").empty());
  EXPECT_TRUE(items_for("mail:big#a1").empty());
}

TEST_F(KeyringTest, TwoMatchingItemsAreAmbiguousUntilRemoved) {
  store_raw("refresh:twice:443", "one", SECRET_COLLECTION_DEFAULT);
  store_raw("refresh:twice:443", "two", SECRET_COLLECTION_SESSION);
  auto read = backend->read("Lomarin", "refresh:twice:443");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), SecretFailure::Ambiguous);
  ASSERT_TRUE(backend->remove("Lomarin", "refresh:twice:443").ok());
  EXPECT_EQ(backend->read("Lomarin", "refresh:twice:443").value(), std::nullopt);
}

TEST_F(KeyringTest, AStoredValueThatIsNotUtf8IsBadEncoding) {
  store_raw("refresh:bytes:443", "ab\xFF\xFE", SECRET_COLLECTION_DEFAULT);
  auto read = backend->read("Lomarin", "refresh:bytes:443");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), SecretFailure::BadEncoding);
  testing::LogCapture capture;
  EXPECT_FALSE(store.secret_get("refresh:bytes:443").ok());
  ASSERT_EQ(capture.events_named("secure_store.error").size(), 1u);
  EXPECT_EQ(capture.events_named("secure_store.error")[0]["fields"]["kind"], "bad_encoding");
  ASSERT_TRUE(store.secret_delete("refresh:bytes:443").ok());
}

// Run on its own (it leaves the default collection locked): with no way to show
// an unlock prompt, a locked collection means no access.
TEST_F(KeyringTest, LockedCollectionMeansNoStorageAccess) {
  // No display for the unlock prompt: it fails at once instead of waiting.
  ASSERT_EQ(spawn({"dbus-update-activation-environment", "DISPLAY=", "WAYLAND_DISPLAY="}).status, 0);
  ASSERT_TRUE(store.secret_set("refresh:locked:443", "v").ok());

  lock_default_collection();

  auto read = backend->read("Lomarin", "refresh:locked:443");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), SecretFailure::NoStorageAccess);
  auto written = backend->write("Lomarin", "refresh:locked:443", "w");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), SecretFailure::NoStorageAccess);
  // A delete that cannot unlock the item leaves it, and says so.
  auto removed = backend->remove("Lomarin", "refresh:locked:443");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error(), SecretFailure::NoStorageAccess);
  EXPECT_EQ(item_count("refresh:locked:443"), 1u);
  EXPECT_EQ(store.secret_delete("refresh:locked:443").error().code, "SECURE_STORAGE_UNAVAILABLE");

  testing::LogCapture capture;
  auto got = store.secret_get("refresh:locked:443");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().code, "SECURE_STORAGE_UNAVAILABLE");
  ASSERT_EQ(capture.events_named("secure_store.error").size(), 1u);
  EXPECT_EQ(capture.events_named("secure_store.error")[0]["fields"]["kind"], "no_storage_access");
}

// Run on its own with DBUS_SESSION_BUS_ADDRESS pointing at no bus: the process
// must not have talked to a bus before.
TEST(NoSecretService, EveryOperationFailsAsNoStorageAccess) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || std::string(address).find("lomarin-no-bus") == std::string::npos) {
    GTEST_SKIP() << "needs DBUS_SESSION_BUS_ADDRESS pointing at no bus (see tests/CMakeLists.txt)";
  }
  auto backend = platform::make_libsecret_backend();
  auto read = backend->read("Lomarin", "refresh:h:443");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), SecretFailure::NoStorageAccess);
  auto written = backend->write("Lomarin", "refresh:h:443", "v");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), SecretFailure::NoStorageAccess);
  auto removed = backend->remove("Lomarin", "refresh:h:443");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error(), SecretFailure::NoStorageAccess);

  SecretStore store(backend);
  testing::LogCapture capture;
  for (auto failed : {store.secret_get("refresh:h:443").ok(), store.secret_delete("refresh:h:443").ok(),
                      store.write_chunked("mail:1", std::string(3000, 'x')).ok(),
                      store.remove_chunked("mail:1").ok()}) {
    EXPECT_FALSE(failed);
  }
  auto events = capture.events_named("secure_store.error");
  ASSERT_EQ(events.size(), 4u);
  for (const auto& e : events) EXPECT_EQ(e["fields"]["kind"], "no_storage_access");
  auto error = store.read_chunked("mail:1");
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(error.error(), AppError::make(codes::kSecureStorageUnavailable));
}

}  // namespace
}  // namespace lomarin
