// Small platform-free pieces of the host: the frameless window's resize band, the
// save dialog's added extension, the bridge script's policy hash and the reply
// envelopes the bridge unwraps.
#include <gtest/gtest.h>

#include "core/app_error.hpp"
#include "core/strict_json.hpp"
#include "platform/host/bridge_script.hpp"
#include "platform/host/command_channel.hpp"
#include "platform/save_path.hpp"
#include "platform/window_edges.hpp"

namespace lomarin::platform {
namespace {

TEST(ResizeBand, EdgesAndCorners) {
  struct Case {
    double x, y;
    ResizeEdge edge;
  };
  const int w = 1360, h = 860;
  const Case cases[] = {
      {680, 430, ResizeEdge::None},   {680, 0, ResizeEdge::North},     {680, 4.9, ResizeEdge::North},
      {680, 5, ResizeEdge::None},     {680, 859, ResizeEdge::South},   {680, 855, ResizeEdge::South},
      {0, 430, ResizeEdge::West},     {1359, 430, ResizeEdge::East},   {0, 0, ResizeEdge::NorthWest},
      {9, 0, ResizeEdge::NorthWest},  {0, 9, ResizeEdge::NorthWest},   {10, 0, ResizeEdge::North},
      {1359, 0, ResizeEdge::NorthEast}, {0, 859, ResizeEdge::SouthWest}, {1359, 859, ResizeEdge::SouthEast},
      {1351, 859, ResizeEdge::SouthEast}, {-1, 10, ResizeEdge::None},   {1360, 10, ResizeEdge::None},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resize_edge_at(c.x, c.y, w, h), c.edge) << c.x << "," << c.y;
  }
  EXPECT_EQ(resize_edge_at(0, 0, 0, 0), ResizeEdge::None);
}

TEST(SavePath, AddsTheChosenTypesExtensionOnlyWhenMissing) {
  struct Case {
    std::string typed;
    std::vector<std::string> extensions;
    std::string expected;
  };
  const Case cases[] = {
      {"/home/u/backup-codes", {"txt"}, "/home/u/backup-codes.txt"},
      {"/home/u/backup-codes.txt", {"txt"}, "/home/u/backup-codes.txt"},
      {"/home/u/export.json", {"txt"}, "/home/u/export.json"},  // a typed extension wins
      {"/home/u/export", {".json", "txt"}, "/home/u/export.json"},
      {"/home/u/export", {"*", "json"}, "/home/u/export.json"},  // wildcards are no extension
      {"/home/u/export", {"*"}, "/home/u/export"},
      {"/home/u/export", {}, "/home/u/export"},
      {"/home/my.folder/export", {"txt"}, "/home/my.folder/export.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(with_default_extension(c.typed, c.extensions).string(), c.expected) << c.typed;
  }
}

TEST(BridgeScript, HashSourceIsSha256Base64) {
  // The SHA-256 of the empty text is a well-known value.
  EXPECT_EQ(host::script_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  const std::string hash = host::script_hash_source(host::bridge_script());
  EXPECT_EQ(hash.size(), 53u);
  EXPECT_NE(hash, host::script_hash_source(std::string(host::bridge_script()) + " "));
}

TEST(ReplyEnvelope, RejectionValueArrivesUnchanged) {
  AppError e = AppError::validation("apiBaseUrl", "invalid_server_address");
  e.retry_after_seconds = 7;
  const Json error = error_to_json(e);
  auto parsed = parse_strict_json(host::failure_envelope(error));
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["ok"], false);
  EXPECT_EQ((*parsed)["error"], error);
  EXPECT_EQ((*parsed)["error"].dump(), error.dump());  // key order kept

  auto text = parse_strict_json(host::failure_envelope(Json("invalid args `x` for command `y`: missing")));
  ASSERT_TRUE(text);
  EXPECT_EQ((*text)["error"], "invalid args `x` for command `y`: missing");

  auto ok = parse_strict_json(host::success_envelope("{\"version\":\"0.1.0\"}"));
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["ok"], true);
  EXPECT_EQ((*ok)["value"]["version"], "0.1.0");
}

}  // namespace
}  // namespace lomarin::platform
