#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "context/asset_index.hpp"
#include "support/files.hpp"

namespace lomarin::assets {
const AssetIndex& fixture_assets();  // generated from tests/context/fixtures/assets
}

namespace lomarin {
namespace {

namespace fs = std::filesystem;

using ::lomarin::testing::read_file;

// Every file under `root` by its absolute key ("/assets/x.js").
std::map<std::string, fs::path> files_by_key(const fs::path& root) {
  std::map<std::string, fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    files["/" + fs::relative(entry.path(), root).generic_string()] = entry.path();
  }
  return files;
}

std::vector<std::string> sorted(std::vector<std::string_view> keys) {
  std::vector<std::string> out(keys.begin(), keys.end());
  std::sort(out.begin(), out.end());
  return out;
}

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// ---- the front end's build, as embedded into the program ----

class FrontendAssets : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(dist_ / "index.html"))
        << dist_ << " has no index.html: build the front end (make frontend) before the native side";
  }
  const fs::path dist_ = LOMARIN_FRONTEND_DIST;
};

TEST_F(FrontendAssets, EveryFileOfTheBuildIsServedByteIdentical) {
  const auto files = files_by_key(dist_);
  for (const auto& [key, path] : files) {
    auto asset = AssetTable::lookup(key);
    ASSERT_TRUE(asset.has_value()) << key;
    const std::string expected = read_file(path);
    EXPECT_EQ(asset->bytes.size(), expected.size()) << key;
    EXPECT_TRUE(asset->bytes == expected) << key << " differs from " << path;
  }
}

TEST_F(FrontendAssets, TheTableHoldsExactlyTheFilesOfTheBuild) {
  std::vector<std::string> expected;
  for (const auto& [key, path] : files_by_key(dist_)) expected.push_back(key);
  EXPECT_EQ(sorted(AssetTable::keys()), expected);
}

TEST_F(FrontendAssets, ThePageIsServedAsHtmlAndEachFileByItsExtension) {
  const std::map<std::string, std::string> by_extension = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".woff2", "font/woff2"},
      {".png", "image/png"},                 {".webp", "image/webp"},
      {".webm", "video/webm"},               {".svg", "image/svg+xml"},
  };
  auto page = AssetTable::lookup("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
  for (std::string_view key : AssetTable::keys()) {
    const auto known = by_extension.find(fs::path(key).extension().string());
    if (known == by_extension.end()) continue;
    auto asset = AssetTable::lookup(key);
    ASSERT_TRUE(asset.has_value()) << key;
    EXPECT_EQ(asset->content_type, known->second) << key;
  }
}

TEST_F(FrontendAssets, NearMissesOfRealKeysAreNotFound) {
  std::vector<std::string> misses = {
      "",           "/",           "index.html",   "/index.htm",       "/index.html/", "/INDEX.HTML",
      "/Index.html", "//index.html", "/./index.html", "/index.html?x=1", "/index.html#top", "/assets",
      "/assets/",   "/assets/nope.js", std::string("/index.html\0", 12), " /index.html", "/index.html ",
  };
  for (std::string_view key : AssetTable::keys()) {
    const std::string k(key);
    misses.push_back(k + "/");
    misses.push_back(upper(k));
    misses.push_back(k.substr(0, k.size() - 1));
    misses.push_back(k.substr(1));
    misses.push_back("/assets" + k);
  }
  for (const std::string& miss : misses) {
    EXPECT_FALSE(AssetTable::lookup(miss).has_value()) << '"' << miss << '"';
  }
}

// How many pages of [begin, end) are mapped into this process: bit 63 of each page's
// /proc/self/pagemap entry says the page is present.
std::size_t pages_mapped(std::uintptr_t begin, std::uintptr_t end) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t count = (end - begin) / page;
  std::vector<std::uint64_t> entries(count);
  const int fd = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (fd < 0) ADD_FAILURE() << "cannot open /proc/self/pagemap";
  if (fd < 0) return count;
  const auto bytes = static_cast<ssize_t>(count * sizeof(std::uint64_t));
  const ssize_t got = ::pread(fd, entries.data(), static_cast<std::size_t>(bytes),
                              static_cast<off_t>(begin / page * sizeof(std::uint64_t)));
  ::close(fd);
  EXPECT_EQ(got, bytes);
  return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [](std::uint64_t e) { return (e >> 63) != 0; }));
}

// Serving a file reads its whole compressed value; the pages that hold only that value
// are then let go, so the process does not keep the page's scripts, fonts and film
// twice. Asked again, the file is served the same.
TEST_F(FrontendAssets, AServedFileDoesNotKeepItsCompressedPagesMapped) {
  const assets::AssetIndex& index = assets::frontend_assets();
  const assets::AssetEntry* largest = nullptr;
  for (const auto& entry : index.slots) {
    if (!largest || entry.size > largest->size) largest = &entry;
  }
  ASSERT_NE(largest, nullptr);
  // Pages near the ends may be mapped again when a neighbouring value is read (the
  // kernel maps up to 64 KiB around a fault): only the pages well inside are checked.
  constexpr std::uintptr_t kMargin = 128 * 1024;
  const auto start = reinterpret_cast<std::uintptr_t>(largest->data);
  const std::uintptr_t inner_begin = (start + kMargin) & ~std::uintptr_t{0xfff};
  const std::uintptr_t inner_end = (start + largest->size - kMargin) & ~std::uintptr_t{0xfff};
  ASSERT_GT(largest->size, 3 * kMargin) << "the build's largest file is too small to show this";

  auto asset = AssetTable::lookup(largest->key);
  ASSERT_TRUE(asset.has_value());
  EXPECT_EQ(asset->bytes.size(), largest->served_size);
  EXPECT_EQ(pages_mapped(inner_begin, inner_end), 0u) << largest->key;

  auto again = AssetTable::lookup(largest->key);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->bytes == asset->bytes) << largest->key;
}

// The generator and the lookup must agree on the hash: every key sits in exactly the
// slot the lookup computes for it.
TEST_F(FrontendAssets, EachKeySitsInTheSlotTheLookupComputes) {
  const auto& index = assets::frontend_assets();
  for (std::size_t i = 0; i < index.slots.size(); ++i) {
    EXPECT_EQ(assets::slot_of(index, index.slots[i].key), i) << index.slots[i].key;
  }
}

// ---- the fixture table: odd files and values that do not decompress ----

TEST(FixtureAssets, EveryIntactFileIsServedByteIdentical) {
  const fs::path root = LOMARIN_ASSET_FIXTURE;
  const auto& index = assets::fixture_assets();
  int served = 0;
  for (const auto& [key, path] : files_by_key(root)) {
    if (key == "/truncated.txt" || key == "/trailing.txt") continue;
    auto asset = assets::lookup_asset(index, key);
    ASSERT_TRUE(asset.has_value()) << key;
    EXPECT_TRUE(asset->bytes == read_file(path)) << key;
    ++served;
  }
  EXPECT_GE(served, 7);  // the fixture's intact files, empty and incompressible ones included
}

TEST(FixtureAssets, AnEmptyFileIsFoundAndEmpty) {
  auto asset = assets::lookup_asset(assets::fixture_assets(), "/empty.txt");
  ASSERT_TRUE(asset.has_value());
  EXPECT_EQ(asset->bytes, "");
  EXPECT_EQ(asset->content_type, "text/plain; charset=utf-8");
}

TEST(FixtureAssets, AValueThatDoesNotDecompressIsNotFound) {
  const auto& index = assets::fixture_assets();
  for (std::string_view key : {"/truncated.txt", "/trailing.txt"}) {
    // The key is in the table; only its value is broken.
    ASSERT_NE(assets::find_entry(index, key), nullptr) << key;
    EXPECT_FALSE(assets::lookup_asset(index, key).has_value()) << key;
  }
}

TEST(FixtureAssets, UnknownTypesAreServedAsOctetStream) {
  auto asset = assets::lookup_asset(assets::fixture_assets(), "/assets/noise.bin");
  ASSERT_TRUE(asset.has_value());
  EXPECT_EQ(asset->bytes.size(), 3000u);
  EXPECT_EQ(asset->content_type, "application/octet-stream");
}

TEST(FixtureAssets, KeysOfOtherTablesAreNotFoundHere) {
  const auto& fixture = assets::fixture_assets();
  for (std::string_view key : {"/assets/app-Ab12.JS", "/deep/er", "/deep/er/", "/deep/data.json", "/assets/two",
                               "/assets/two%20words.txt", "/empty.txt/"}) {
    EXPECT_FALSE(assets::lookup_asset(fixture, key).has_value()) << key;
  }
  for (std::string_view key : AssetTable::keys()) {
    if (key == "/index.html") continue;  // both tables have a page
    EXPECT_FALSE(assets::lookup_asset(fixture, key).has_value()) << key;
  }
}

TEST(FixtureAssets, AnEmptyTableFindsNothing) {
  const assets::AssetIndex empty{0u, {}, {}};
  EXPECT_FALSE(assets::lookup_asset(empty, "/index.html").has_value());
  EXPECT_TRUE(assets::asset_keys(empty).empty());
}

// ---- the decoder on its own ----

TEST(BrotliDecompress, RefusesAnythingButOneCompleteStream) {
  const auto& entry = *assets::find_entry(assets::fixture_assets(), "/index.html");
  const std::string good(entry.data, entry.size);
  ASSERT_TRUE(assets::brotli_decompress(good).has_value());

  const std::vector<std::pair<std::string, std::string>> bad = {
      {"empty input", ""},
      {"first half", good.substr(0, good.size() / 2)},
      {"all but the last byte", good.substr(0, good.size() - 1)},
      {"extra byte after the stream", good + '\0'},
      {"two streams back to back", good + good},
      {"garbage", std::string(64, '\xff')},
  };
  for (const auto& [what, input] : bad) {
    EXPECT_FALSE(assets::brotli_decompress(input).has_value()) << what;
  }
}

TEST(BrotliDecompress, OutputLargerThanOneChunkComesOutWhole) {
  // The main script of the build is larger than the decoder's 64 KiB step.
  std::string_view largest;
  std::size_t largest_size = 0;
  for (const auto& entry : assets::frontend_assets().slots) {
    if (entry.served_size > largest_size) {
      largest = entry.key;
      largest_size = entry.served_size;
    }
  }
  ASSERT_GT(largest_size, 64u * 1024u);
  const auto* entry = assets::find_entry(assets::frontend_assets(), largest);
  auto bytes = assets::brotli_decompress(std::string_view(entry->data, entry->size));
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->size(), largest_size);
}

}  // namespace
}  // namespace lomarin
