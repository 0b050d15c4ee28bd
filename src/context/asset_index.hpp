// The static perfect-hash map behind the embedded front-end files.
//
// tools/gen-assets.mjs generates one `AssetIndex` per embedded folder: every file
// Brotli-compressed under its absolute path key. A key's three 32-bit hashes pick a
// bucket (g), and the bucket's displacement pair (d1, d2) gives the key's slot:
//   slot = (f2 + f1 * d1 + d2) mod 2^32 mod slot_count
// The slot's key is compared in full before its value is used. The hash below must
// stay identical to the generator's (tools/gen-assets.mjs, `hashKey`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/app_context.hpp"

namespace lomarin::assets {

struct AssetEntry {
  std::string_view key;
  const char* data;             // the compressed bytes
  std::size_t size;             // compressed size
  std::size_t served_size;      // decompressed size, the buffer's initial capacity
  std::string_view content_type;
};

struct DisplacementPair {
  std::uint32_t d1;
  std::uint32_t d2;
};

struct AssetIndex {
  std::uint32_t seed;
  std::span<const DisplacementPair> buckets;
  std::span<const AssetEntry> slots;
};

struct KeyHashes {
  std::uint32_t g;
  std::uint32_t f1;
  std::uint32_t f2;
};

constexpr std::uint32_t hash32(std::string_view key, std::uint32_t seed) {
  std::uint32_t h = seed ^ 2166136261u;
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

constexpr KeyHashes hash_key(std::string_view key, std::uint32_t seed) {
  return {hash32(key, seed), hash32(key, seed ^ 0x9e3779b9u), hash32(key, seed ^ 0x7f4a7c15u)};
}

// The slot a key would occupy; says nothing about whether the key is there.
std::size_t slot_of(const AssetIndex& index, std::string_view key);

// The entry stored under exactly `key`, or none.
const AssetEntry* find_entry(const AssetIndex& index, std::string_view key);

// Brotli-decodes the whole of `compressed` into a fresh buffer; none when the data is
// not one complete Brotli stream (truncated, corrupt, or followed by extra bytes).
std::optional<std::string> brotli_decompress(std::string_view compressed, std::size_t size_hint = 0);

// The decompressed file at `key`, or none when the key is absent or its value does not
// decompress.
std::optional<Asset> lookup_asset(const AssetIndex& index, std::string_view key);

// Lets the system take back the memory pages that hold nothing but `entry`'s
// compressed bytes; a later read of them finds the same bytes again. Only for values
// that are read-only data of the program file (the generated tables): on memory the
// program has written, the advice would discard what it holds.
void release_stored_pages(const AssetEntry& entry);

// Every key, in slot order.
std::vector<std::string_view> asset_keys(const AssetIndex& index);

// The front end's build output (generated at build time).
const AssetIndex& frontend_assets();

}  // namespace lomarin::assets
