// "settings.json": the reading rules, the exact file text, loading and saving.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/settings.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace lomarin {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

using ::lomarin::testing::read_file;

std::vector<std::string> folder_entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

Settings custom_settings() {
  Settings s;
  s.api_base_url = "https://example.com";
  s.motion = Motion::Reduced;
  s.keep_in_tray = true;
  s.notifications = Notifications{false, true, false};
  return s;
}

TEST(SettingsFile, ExactText) {
  EXPECT_EQ(settings_file_text(custom_settings()),
            "{\n"
            "  \"apiBaseUrl\": \"https://example.com\",\n"
            "  \"motion\": \"reduced\",\n"
            "  \"keepInTray\": true,\n"
            "  \"notifications\": {\n"
            "    \"watch\": false,\n"
            "    \"canary\": true,\n"
            "    \"mailSecurity\": false\n"
            "  }\n"
            "}");
  EXPECT_EQ(settings_to_json(default_settings()).dump(),
            R"({"apiBaseUrl":"https://api.lomarin.app","motion":"system","keepInTray":false,)"
            R"("notifications":{"watch":true,"canary":true,"mailSecurity":true}})");
}

TEST(SettingsFile, TextReadsBackToTheSameSettings) {
  auto json = parse_strict_json(settings_file_text(custom_settings()));
  ASSERT_TRUE(json.ok());
  auto back = settings_from_json(*json);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, custom_settings());
}

TEST(SettingsReader, ErrorsDescribeTheMismatch) {
  struct Case {
    Json value;
    std::string error;
  } cases[] = {
      {Json::object({{"motion", "system"}}), "missing field `apiBaseUrl`"},
      {Json::object({{"apiBaseUrl", "https://example.com"}}), "missing field `motion`"},
      {Json::object({{"apiBaseUrl", 5}, {"motion", "system"}}), "invalid type: integer `5`, expected a string"},
      {Json::object({{"apiBaseUrl", "https://example.com"}, {"motion", "fast"}}),
       "unknown variant \"fast\", expected `system` or `reduced`"},
      {Json::object({{"apiBaseUrl", "https://example.com"}, {"motion", "system"}, {"keepInTray", nullptr}}),
       "invalid type: null, expected a boolean"},
      {Json::object({{"apiBaseUrl", "https://example.com"},
                     {"motion", "system"},
                     {"notifications", Json::object({{"watch", true}, {"mailSecurity", true}})}}),
       "missing field `canary`"},
      {Json("text"), "invalid type: string \"text\", expected a map or a sequence"},
  };
  for (const auto& c : cases) {
    auto r = settings_from_json(c.value);
    ASSERT_FALSE(r.ok()) << c.value.dump();
    EXPECT_EQ(r.error(), c.error) << c.value.dump();
  }
}

// ---- Loading -------------------------------------------------------------------------

struct LoadCase {
  std::string name;
  std::optional<std::string> file;  // nullopt: no file
  std::optional<Settings> expected;  // nullopt: the defaults
};

Settings with(std::string address, Motion motion = Motion::System, bool keep = false,
              Notifications n = Notifications{}) {
  return Settings{std::move(address), motion, keep, n};
}

class LoadSettings : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadSettings, ReadsOrFallsBackToEveryDefault) {
  const auto& c = GetParam();
  testing::TempDir dir;
  const auto path = dir.path() / "settings.json";
  if (c.file) write_file(path, *c.file);

  auto store = load_settings(path);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->path(), path);
  EXPECT_EQ(settings_snapshot(*store), c.expected.value_or(default_settings()));

  // Loading never writes: the file is exactly as it was, or still absent.
  if (c.file) {
    EXPECT_EQ(read_file(path), *c.file);
  } else {
    EXPECT_FALSE(fs::exists(path));
  }
  EXPECT_EQ(folder_entries(dir.path()).size(), c.file ? 1u : 0u);
}

const std::string kFull = R"({"apiBaseUrl":"https://example.com","motion":"reduced","keepInTray":true,)"
                          R"("notifications":{"watch":false,"canary":true,"mailSecurity":false}})";

INSTANTIATE_TEST_SUITE_P(
    Table, LoadSettings,
    ::testing::Values(
        LoadCase{"MissingFile", std::nullopt, std::nullopt},
        LoadCase{"Full", kFull, custom_settings()},
        LoadCase{"PrettyFileAsWritten", settings_file_text(custom_settings()), custom_settings()},
        LoadCase{"TrailingWhiteSpace", kFull + " \n\t\r\n", custom_settings()},
        LoadCase{"PositionalArray", R"(["https://example.com","reduced",true,[false,true,false]])", custom_settings()},
        LoadCase{"ShortPositionalArray", R"(["https://example.com","reduced"])",
                 with("https://example.com", Motion::Reduced)},
        LoadCase{"ExtraKeysAtBothLevels",
                 R"({"apiBaseUrl":"https://example.com","motion":"reduced","keepInTray":true,"theme":"dark",)"
                 R"("notifications":{"watch":false,"canary":true,"mailSecurity":false,"digest":1}})",
                 custom_settings()},
        LoadCase{"NoKeepInTrayNorNotifications", R"({"motion":"reduced","apiBaseUrl":"https://example.com"})",
                 with("https://example.com", Motion::Reduced)},
        LoadCase{"AddressKeptUnnormalised", R"({"apiBaseUrl":"  HTTPS://Example.com:443/ ","motion":"system"})",
                 with("  HTTPS://Example.com:443/ ")},
        LoadCase{"LoopbackOverPlainWeb", R"({"apiBaseUrl":"http://localhost:8080","motion":"system"})",
                 with("http://localhost:8080")},
        // Everything below falls back to the defaults, the valid address included.
        LoadCase{"UnknownMotion", R"({"apiBaseUrl":"https://example.com","motion":"fast","keepInTray":true})",
                 std::nullopt},
        LoadCase{"MotionInCapitals", R"({"apiBaseUrl":"https://example.com","motion":"System"})", std::nullopt},
        LoadCase{"NotificationsWithoutCanary",
                 R"({"apiBaseUrl":"https://example.com","motion":"reduced","keepInTray":true,)"
                 R"("notifications":{"watch":false,"mailSecurity":false}})",
                 std::nullopt},
        LoadCase{"NotificationsNull", R"({"apiBaseUrl":"https://example.com","motion":"system","notifications":null})",
                 std::nullopt},
        LoadCase{"KeepInTrayAsNumber", R"({"apiBaseUrl":"https://example.com","motion":"system","keepInTray":1})",
                 std::nullopt},
        LoadCase{"MissingAddress", R"({"motion":"system"})", std::nullopt},
        LoadCase{"AddressNotAString", R"({"apiBaseUrl":null,"motion":"system"})", std::nullopt},
        LoadCase{"RefusedAddress", R"({"apiBaseUrl":"http://example.com","motion":"reduced"})", std::nullopt},
        LoadCase{"RepeatedKey", R"({"apiBaseUrl":"https://example.com","motion":"reduced","motion":"reduced"})",
                 std::nullopt},
        LoadCase{"RepeatedNestedKey",
                 R"({"apiBaseUrl":"https://example.com","motion":"reduced","notifications":)"
                 R"({"watch":true,"canary":true,"mailSecurity":true,"watch":false}})",
                 std::nullopt},
        LoadCase{"TrailingGarbage", kFull + " x", std::nullopt},
        LoadCase{"TwoValues", kFull + kFull, std::nullopt},
        LoadCase{"Truncated", kFull.substr(0, kFull.size() - 2), std::nullopt},
        LoadCase{"Empty", "", std::nullopt},
        LoadCase{"InvalidUtf8", "{\"apiBaseUrl\":\"https://example.com\",\"motion\":\"reduced\",\"x\":\"\xC3(\"}",
                 std::nullopt},
        LoadCase{"ByteOrderMark", "\xEF\xBB\xBF" + kFull, std::nullopt},
        LoadCase{"LongPositionalArray", R"(["https://example.com","reduced",true,[true,true,true],1])", std::nullopt},
        LoadCase{"NotARecord", "\"https://example.com\"", std::nullopt},
        LoadCase{"PaddedToTheLimit", kFull + std::string(64 * 1024 - kFull.size(), ' '), custom_settings()},
        LoadCase{"PaddedPastTheLimit", kFull + std::string(64 * 1024 - kFull.size() + 1, ' '), std::nullopt}),
    [](const ::testing::TestParamInfo<LoadCase>& case_info) { return case_info.param.name; });

TEST(LoadSettings, APipeInPlaceOfTheFileGivesTheDefaultsWithoutWaiting) {
  testing::TempDir dir;
  std::shared_ptr<SettingsStore> store;
  EXPECT_TRUE(testing::returns_despite_fifo(dir.path() / "settings.json",
                                            [&] { store = load_settings(dir.path() / "settings.json"); }));
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(settings_snapshot(*store), default_settings());
}

TEST(LoadSettings, AFolderInPlaceOfTheFileGivesTheDefaults) {
  testing::TempDir dir;
  fs::create_directory(dir.path() / "settings.json");
  auto store = load_settings(dir.path() / "settings.json");
  EXPECT_EQ(settings_snapshot(*store), default_settings());
}

// ---- Saving --------------------------------------------------------------------------

TEST(SaveSettings, NormalisesWritesAndReplaces) {
  testing::TempDir dir;
  const auto path = dir.path() / "nested" / "deeper" / "settings.json";
  auto store = load_settings(path);

  Settings wanted = custom_settings();
  wanted.api_base_url = " HTTPS://Example.COM:443/ ";
  auto saved = save_settings(*store, wanted);
  ASSERT_TRUE(saved.ok()) << saved.error();

  Settings expected = custom_settings();
  EXPECT_EQ(*saved, expected);
  EXPECT_EQ(settings_snapshot(*store), expected);
  EXPECT_EQ(read_file(path), settings_file_text(expected));
  // Only the file itself is left in its folder.
  EXPECT_EQ(folder_entries(path.parent_path()), std::vector<std::string>{"settings.json"});
  // And it loads back as saved.
  EXPECT_EQ(settings_snapshot(*load_settings(path)), expected);
}

TEST(SaveSettings, KeepsPortsAndDropsOnlyTheTrailingSlash) {
  testing::TempDir dir;
  auto store = load_settings(dir.path() / "settings.json");
  struct Case {
    const char* input;
    const char* stored;
  } cases[] = {{"HTTP://LOCALHOST:8080/", "http://localhost:8080"},
               {"http://[::1]:3000", "http://[::1]:3000"},
               {"http://127.0.0.1", "http://127.0.0.1"}};
  for (const auto& c : cases) {
    auto saved = save_settings(*store, with(c.input));
    ASSERT_TRUE(saved.ok()) << c.input;
    EXPECT_EQ(saved->api_base_url, c.stored);
    EXPECT_EQ(settings_snapshot(*store).api_base_url, c.stored);
  }
}

TEST(SaveSettings, RefusedAddressWritesNothing) {
  testing::TempDir dir;
  const auto path = dir.path() / "settings.json";
  write_file(path, kFull);
  auto store = load_settings(path);

  auto saved = save_settings(*store, with("http://example.com"));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), AppError::validation("apiBaseUrl", "invalid_server_address"));
  EXPECT_EQ(settings_snapshot(*store), custom_settings());
  EXPECT_EQ(read_file(path), kFull);
}

TEST(SaveSettings, FolderThatIsAFileIsInternal) {
  testing::TempDir dir;
  write_file(dir.path() / "blocker", "not a folder");
  auto store = load_settings(dir.path() / "blocker" / "settings.json");
  const Settings before = settings_snapshot(*store);

  auto saved = save_settings(*store, custom_settings());
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), AppError::make("INTERNAL"));
  EXPECT_EQ(settings_snapshot(*store), before);
  EXPECT_EQ(read_file(dir.path() / "blocker"), "not a folder");
}

// Holds the process's file-size limit low (as a full disk would stop a write half
// way) for the life of the object.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit low = saved_;
    low.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &low);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_handler_);
  }

 private:
  rlimit saved_{};
  void (*previous_handler_)(int) = SIG_DFL;
};

TEST(SaveSettings, WriteFailingHalfWayLeavesTheOldFileWhole) {
  testing::TempDir dir;
  const auto path = dir.path() / "settings.json";
  const std::string old_text = settings_file_text(with("https://old.example.com"));
  write_file(path, old_text);
  auto store = load_settings(path);
  ASSERT_EQ(settings_snapshot(*store).api_base_url, "https://old.example.com");

  Result<Settings> saved = fail(AppError::make("NOT_RUN"));
  {
    FileSizeLimit limit(32);
    saved = save_settings(*store, custom_settings());
  }
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), AppError::make("INTERNAL"));
  EXPECT_EQ(settings_snapshot(*store).api_base_url, "https://old.example.com");
  EXPECT_EQ(read_file(path), old_text);
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(settings_snapshot(*load_settings(path)).api_base_url, "https://old.example.com");
}

TEST(SaveSettings, ReplacingKeepsTheFilePermissions) {
  testing::TempDir dir;
  const auto path = dir.path() / "settings.json";
  write_file(path, kFull);
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  auto store = load_settings(path);
  ASSERT_TRUE(save_settings(*store, with("https://example.org")).ok());
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(EffectiveApiBaseUrl, NormalisesTheStoredTextOrFallsBack) {
  struct Case {
    std::string stored;
    std::string effective;
  } cases[] = {{"https://Example.com/", "https://example.com/"},
               {"http://localhost:8080", "http://localhost:8080/"},
               {"http://example.com", "https://api.lomarin.app/"},
               {"not an address", "https://api.lomarin.app/"}};
  for (const auto& c : cases) {
    SettingsStore store("unused/settings.json", with(c.stored));
    EXPECT_EQ(effective_api_base_url(store).href(), c.effective) << c.stored;
  }
}

TEST(SettingsStore, ReadersSeeWholeValuesWhileWritersReplace) {
  SettingsStore store("unused/settings.json", with("https://a.example.com", Motion::System, false));
  const Settings other = with("https://b.example.com", Motion::Reduced, true, Notifications{false, false, false});
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) store.replace(i % 2 ? other : with("https://a.example.com"));
    stop = true;
  });
  bool torn = false;
  while (!stop && !torn) {
    Settings s = store.snapshot();
    torn = !(s == other || s == with("https://a.example.com"));
  }
  writer.join();
  EXPECT_FALSE(torn);
}

}  // namespace
}  // namespace lomarin
