/*
 * Tests browser discovery and the command that opens a browser's extensions page, using fake
 * executables on a temporary PATH. They also test revealing the bundled extension folder and check
 * the shipped manifest. FakeBrowsers installs shell scripts that write their arguments to a record
 * file, and wait_for_record polls that file until the script's closing "end" line appears.
 * BrowserHelpersTest skips itself when a browser exists under any of three fixed /opt paths,
 * because every expectation assumes only the fake scripts can be found. RevealTest passes a
 * recorder in place of the real reveal action, so the revealed path can be checked and a failure
 * forced through reveal_ok.
 */
#include "desktop/browser_helpers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/app_state.hpp"
#include "app/command_table.hpp"
#include "core/runtime.hpp"
#include "support/files.hpp"
#include "support/recording_responder.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace lomarin {
namespace {

namespace fs = std::filesystem;

using ::lomarin::testing::read_file;

// A fake browser on a temporary PATH that records its argument count and
// arguments, one per line, then "end".
class FakeBrowsers {
 public:
  // dir_ is declared before path_, so the temporary folder exists when path_ is built. PATH is
  // replaced rather than extended, so only scripts in this bin folder are found by name.
  FakeBrowsers() : path_("PATH", (dir_.path() / "bin").string()) { fs::create_directories(dir_.path() / "bin"); }

  fs::path install(const std::string& name) {
    auto exe = dir_.path() / "bin" / name;
    {
      std::ofstream out(exe);
      // The script writes $0 (the path it was started as), the argument count, each argument on
      // its own line, and then "end". All of this goes into the record file in one redirection,
      // with the record path single-quoted inside the script.
      out << "#!/bin/sh\n{ echo \"$0\"; echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; echo end; } > '"
          << record().string() << "'\n";
    }
    // Without the execute bits the file would not count as a runnable program on PATH.
    fs::permissions(exe, static_cast<fs::perms>(0755), fs::perm_options::replace);
    return exe;
  }

  fs::path record() const { return dir_.path() / "record"; }

  // Polls up to 1000 times at 10 ms, about ten seconds, because the browser is started without
  // waiting for it. Requiring "end\n" means a partly written record is never returned. A timeout
  // returns an empty string, so the caller's equality check fails instead of hanging.
  std::string wait_for_record() const {
    for (int i = 0; i < 1000; ++i) {
      auto text = read_file(record());
      if (text.find("end\n") != std::string::npos) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }

 private:
  testing::TempDir dir_;
  testing::ScopedEnv path_;
};

// A real browser at one of these absolute paths would be found whatever PATH holds, which would
// break the "nothing installed" expectations below.
bool system_has_browser_in_opt() {
  for (const char* p : {"/opt/google/chrome/chrome", "/opt/microsoft/msedge/msedge", "/opt/brave.com/brave/brave"}) {
    if (fs::exists(p)) return true;
  }
  return false;
}

class BrowserHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (system_has_browser_in_opt()) GTEST_SKIP() << "a browser is installed under /opt on this machine";
  }
  // Dispatches the named command through the app dispatcher and blocks on the recording responder
  // for its answer. The dispatch call itself must report the invocation as accepted.
  testing::Answer call(const std::string& name, Json args = Json::object()) {
    auto responder = std::make_shared<testing::RecordingResponder>();
    EXPECT_TRUE(dispatcher.dispatch(Invocation{name, std::move(args), "main", true, responder}));
    return responder->wait();
  }
  Runtime runtime{1, 1};
  AppDispatcher dispatcher{runtime};
};

TEST_F(BrowserHelpersTest, TableOrderAndIds) {
  auto table = browser_table();
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[0].id, "chrome");
  EXPECT_EQ(table[1].id, "edge");
  EXPECT_EQ(table[2].id, "brave");
  EXPECT_EQ(table[0].extensions_page, "chrome://extensions");
  EXPECT_EQ(table[1].extensions_page, "edge://extensions");
  EXPECT_EQ(table[2].extensions_page, "brave://extensions");
}

// Installation order differs from the expected order, showing that the reply follows table order.
// Several executable names map to one id, for example both chrome names. Names matching no row, as
// in the last case, are ignored.
TEST_F(BrowserHelpersTest, InstalledBrowsersInTableOrder) {
  struct Case {
    std::vector<std::string> installed;  // in installation order
    Json expected;
  };
  const Case cases[] = {
      {{}, Json::array()},
      {{"google-chrome-stable"}, Json::array({"chrome"})},
      {{"brave", "microsoft-edge", "google-chrome"}, Json::array({"chrome", "edge", "brave"})},
      {{"brave-browser", "microsoft-edge-stable"}, Json::array({"edge", "brave"})},
      {{"chromium", "firefox"}, Json::array()},
  };
  for (const auto& c : cases) {
    // Built once per case, so each case starts with an empty bin folder of its own.
    FakeBrowsers browsers;
    for (const auto& name : c.installed) browsers.install(name);
    auto r = call("installed_browsers");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value, c.expected) << ::testing::PrintToString(c.installed);
  }
}

// Candidates are tried in order: the PATH name first, then the absolute paths, and missing ones
// are skipped. With nothing present the result is empty. With only the third present, it wins.
// When the second appears it beats the third. When the PATH script appears it beats both.
TEST_F(BrowserHelpersTest, FirstExistingCandidateWins) {
  testing::TempDir dir;
  testing::ScopedEnv path("PATH", (dir.path() / "bin").string());
  // Writes a minimal executable script, creating its parent folder first.
  auto make = [&](const fs::path& p) {
    fs::create_directories(p.parent_path());
    { std::ofstream(p) << "#!/bin/sh\n"; }
    fs::permissions(p, static_cast<fs::perms>(0755), fs::perm_options::replace);
  };
  const std::string second = (dir.path() / "b" / "browser").string();
  const std::string third = (dir.path() / "c" / "browser").string();
  const std::string missing = (dir.path() / "a" / "browser").string();
  const BrowserCandidate candidates[] = {
      {BrowserCandidate::Kind::OnPath, "fake-browser"},
      {BrowserCandidate::Kind::Absolute, missing},
      {BrowserCandidate::Kind::Absolute, second},
      {BrowserCandidate::Kind::Absolute, third},
  };
  const BrowserRow row{"fake", candidates, "fake://extensions"};
  EXPECT_FALSE(find_browser_executable(row));
  make(third);
  EXPECT_EQ(find_browser_executable(row), fs::path(third));
  make(second);
  EXPECT_EQ(find_browser_executable(row), fs::path(second));
  make(dir.path() / "bin" / "fake-browser");
  EXPECT_EQ(find_browser_executable(row), dir.path() / "bin" / "fake-browser");
}

// The record's first line equals the installed path, so the found executable was started directly.
// Its only argument is the row's extensions page. A successful reply is the JSON text "null".
TEST_F(BrowserHelpersTest, OpensTheExtensionsPageWithExactlyOneArgument) {
  FakeBrowsers browsers;
  auto edge = browsers.install("microsoft-edge-stable");
  auto r = call("open_browser_extensions", Json{{"browser", "edge"}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.text, "null");
  EXPECT_EQ(browsers.wait_for_record(), edge.string() + "\n1\nedge://extensions\nend\n");
}

// Ids match case-sensitively, so "Chrome" is rejected. Unknown and empty ids fail validation,
// while a known id with no installed browser is BROWSER_NOT_FOUND. Since no case launched
// anything, no record file exists. Omitting the argument entirely yields a plain string error
// rather than the coded object.
TEST_F(BrowserHelpersTest, OpenRejections) {
  FakeBrowsers browsers;
  browsers.install("google-chrome");
  struct Case {
    const char* browser;
    const char* code;
  };
  const Case cases[] = {
      {"Chrome", "VALIDATION_FAILED"},
      {"firefox", "VALIDATION_FAILED"},
      {"", "VALIDATION_FAILED"},
      {"brave", "BROWSER_NOT_FOUND"},
  };
  for (const auto& c : cases) {
    auto r = call("open_browser_extensions", Json{{"browser", c.browser}});
    ASSERT_FALSE(r.ok) << c.browser;
    EXPECT_EQ(r.value, (Json{{"code", c.code}, {"retryable", false}})) << c.browser;
  }
  EXPECT_FALSE(fs::exists(browsers.record()));
  auto missing = call("open_browser_extensions");
  EXPECT_TRUE(missing.value.is_string());
}

// The script's interpreter does not exist, so the file counts as installed because it is an
// executable on PATH, yet starting it fails. That start failure is reported as BROWSER_NOT_FOUND.
TEST_F(BrowserHelpersTest, ABrowserThatCannotStartIsNotFound) {
  testing::TempDir dir;
  testing::ScopedEnv path("PATH", dir.path().string());
  auto exe = dir.path() / "brave";
  { std::ofstream(exe) << "#!/nonexistent/interpreter\n"; }
  fs::permissions(exe, static_cast<fs::perms>(0755), fs::perm_options::replace);
  auto r = call("installed_browsers");
  EXPECT_EQ(r.value, Json::array({"brave"}));
  auto opened = call("open_browser_extensions", Json{{"browser", "brave"}});
  ASSERT_FALSE(opened.ok);
  EXPECT_EQ(opened.value["code"], "BROWSER_NOT_FOUND");
}

class RevealTest : public ::testing::Test {
 protected:
  // The argument passed to reveal_extension_folder is the resources root; the extension folder and
  // its manifest are created beneath it.
  RevealTest() {
    fs::create_directories(folder);
    std::ofstream(folder / "manifest.json") << "{}";
  }
  // The returned callable records each path and returns the current reveal_ok. It captures this,
  // so it must not outlive the fixture.
  RevealItem recorder() {
    return [this](const fs::path& item) {
      revealed.push_back(item);
      return reveal_ok;
    };
  }
  testing::TempDir dir;
  fs::path folder = dir.path() / "browser-extension";
  std::vector<fs::path> revealed;
  bool reveal_ok = true;
};

// The manifest file is what gets revealed, while the reply is the folder's path string.
TEST_F(RevealTest, RevealsTheManifestAndRepliesTheFolder) {
  auto r = reveal_extension_folder(dir.path(), recorder());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, folder.string());
  EXPECT_EQ(revealed, std::vector<fs::path>{folder / "manifest.json"});
}

// The working directory is restored before any ASSERT, so an early return cannot leave it changed
// for later tests. The relative "." root still leads to an absolute revealed path.
TEST_F(RevealTest, RelativeResourceFolderIsRevealedAbsolute) {
  auto cwd = fs::current_path();
  fs::current_path(dir.path());
  auto r = reveal_extension_folder(fs::path("."), recorder());
  fs::current_path(cwd);
  ASSERT_TRUE(r);
  ASSERT_EQ(revealed.size(), 1u);
  EXPECT_TRUE(revealed[0].is_absolute());
  EXPECT_TRUE(fs::equivalent(revealed[0], folder / "manifest.json"));
}

// The missing manifest and the absent resources root both give EXTENSION_MISSING without calling
// the recorder. After the manifest is recreated, a reveal that returns false maps to INTERNAL.
TEST_F(RevealTest, Failures) {
  fs::remove(folder / "manifest.json");
  auto no_manifest = reveal_extension_folder(dir.path(), recorder());
  ASSERT_FALSE(no_manifest);
  EXPECT_EQ(no_manifest.error().code, "EXTENSION_MISSING");

  auto no_resources = reveal_extension_folder(std::nullopt, recorder());
  ASSERT_FALSE(no_resources);
  EXPECT_EQ(no_resources.error().code, "EXTENSION_MISSING");
  EXPECT_TRUE(revealed.empty());

  std::ofstream(folder / "manifest.json") << "{}";
  reveal_ok = false;
  auto refused = reveal_extension_folder(dir.path(), recorder());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "INTERNAL");
}

// The extension folder that ships with the program.
TEST(ShippedExtension, ManifestIsAValidManifestV3WithItsIcons) {
  // Three parent_path steps from this source file reach the repository root, then
  // resources/browser-extension. This relies on __FILE__ holding the source's full path.
  const fs::path source = fs::path(__FILE__).parent_path().parent_path().parent_path() / "resources" /
                          "browser-extension";
  auto parsed = parse_strict_json(read_file(source / "manifest.json"));
  ASSERT_TRUE(parsed) << parsed.error();
  const Json& m = *parsed;
  EXPECT_EQ(m["manifest_version"], 3);
  for (const char* key : {"name", "version", "description"}) {
    ASSERT_TRUE(m.contains(key) && m[key].is_string()) << key;
    EXPECT_FALSE(m[key].get<std::string>().empty()) << key;
  }
  // Chrome's version: one to four dot-separated integers.
  EXPECT_EQ(m["version"].get<std::string>().find_first_not_of("0123456789."), std::string::npos);
  ASSERT_TRUE(m.contains("icons") && m["icons"].is_object() && !m["icons"].empty());
  for (const auto& [size, file] : m["icons"].items()) {
    auto bytes = read_file(source / file.get<std::string>());
    // Bytes 16 to 19 must exist: 8 signature bytes, a 4-byte chunk length and the 4-byte chunk
    // type come first, so more than 24 bytes are required.
    ASSERT_GT(bytes.size(), 24u) << file;
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << file;
    // The PNG header's width is the size the manifest claims.
    auto width = (static_cast<unsigned char>(bytes[16]) << 24) | (static_cast<unsigned char>(bytes[17]) << 16) |
                 (static_cast<unsigned char>(bytes[18]) << 8) | static_cast<unsigned char>(bytes[19]);
    // The width is read big-endian. For example, bytes 00 00 00 30 give 48, which must equal the
    // manifest key "48".
    EXPECT_EQ(std::to_string(width), size) << file;
  }
}

}  // namespace
}  // namespace lomarin
