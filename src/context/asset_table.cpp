#include <brotli/decode.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <memory>

#include "context/app_context.hpp"
#include "context/asset_index.hpp"

namespace lomarin::assets {

std::size_t slot_of(const AssetIndex& index, std::string_view key) {
  const KeyHashes h = hash_key(key, index.seed);
  const DisplacementPair& pair = index.buckets[h.g % index.buckets.size()];
  const std::uint32_t displaced = h.f2 + h.f1 * pair.d1 + pair.d2;  // wraps mod 2^32
  return displaced % index.slots.size();
}

const AssetEntry* find_entry(const AssetIndex& index, std::string_view key) {
  if (index.slots.empty() || index.buckets.empty()) return nullptr;
  const AssetEntry& entry = index.slots[slot_of(index, key)];
  if (entry.key.size() != key.size() || entry.key != key) return nullptr;
  return &entry;
}

std::optional<std::string> brotli_decompress(std::string_view compressed, std::size_t size_hint) {
  std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  std::string out;
  out.reserve(size_hint);
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  std::size_t available_in = compressed.size();
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    std::uint8_t* next_out = chunk;
    std::size_t available_out = sizeof chunk;
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // A stream followed by anything else is not what the generator wrote.
        if (available_in != 0) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // all input given: truncated
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
    return std::nullopt;
  }
}

std::optional<Asset> lookup_asset(const AssetIndex& index, std::string_view key) {
  const AssetEntry* entry = find_entry(index, key);
  if (entry == nullptr) return std::nullopt;
  auto bytes = brotli_decompress(std::string_view(entry->data, entry->size), entry->served_size);
  if (!bytes) return std::nullopt;
  return Asset{std::move(*bytes), entry->content_type};
}

void release_stored_pages(const AssetEntry& entry) {
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (page_size <= 0 || entry.size == 0) return;
  const auto page = static_cast<std::uintptr_t>(page_size);
  const auto start = reinterpret_cast<std::uintptr_t>(entry.data);
  // Whole pages only: the ones at either end may hold the neighbouring values too.
  const std::uintptr_t first = (start + page - 1) & ~(page - 1);
  const std::uintptr_t last = (start + entry.size) & ~(page - 1);
  if (last <= first) return;
  // Advice only: when it is refused, the pages simply stay.
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

std::vector<std::string_view> asset_keys(const AssetIndex& index) {
  std::vector<std::string_view> keys;
  keys.reserve(index.slots.size());
  for (const AssetEntry& entry : index.slots) keys.push_back(entry.key);
  return keys;
}

}  // namespace lomarin::assets

namespace lomarin {

std::optional<Asset> AssetTable::lookup(std::string_view path) {
  const assets::AssetIndex& index = assets::frontend_assets();
  auto asset = assets::lookup_asset(index, path);
  // The page asks for each file once; its compressed copy, read to make the answer,
  // need not stay resident for the life of the process (most of the table is the
  // sign-in film, the fonts and scripts loaded at start).
  if (asset) assets::release_stored_pages(*assets::find_entry(index, path));
  return asset;
}

std::vector<std::string_view> AssetTable::keys() { return assets::asset_keys(assets::frontend_assets()); }

}  // namespace lomarin
