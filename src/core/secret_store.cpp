#include "core/secret_store.hpp"

#include "core/secret_text.hpp"
#include "core/wiping_allocator.hpp"

#include <algorithm>
#include <functional>
#include <vector>

#include "core/log.hpp"
#include "core/settings.hpp"
#include "core/utf8_text.hpp"

namespace lomarin {
namespace {


constexpr std::string_view kChunkedPrefix = "lomarin-chunked:v1:";
constexpr std::size_t kMaxChunkUnits = 1000;
constexpr unsigned kMaxChunks = 64;

struct ChunkedHeader {
  char generation;  // 'a' or 'b'
  unsigned count;   // 1..64
};

// A base entry's text read as a chunk header; none when it is a plain value.
std::optional<ChunkedHeader> parse_header(std::string_view text) {
  // Longer than 18 bytes and starting with the 19-byte prefix.
  if (!text.starts_with(kChunkedPrefix)) return std::nullopt;
  std::string_view rest = text.substr(kChunkedPrefix.size());
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view generation = rest.substr(0, colon);
  std::string_view count = rest.substr(colon + 1);
  if (generation != "a" && generation != "b") return std::nullopt;
  if (count.starts_with('+')) count.remove_prefix(1);
  if (count.empty()) return std::nullopt;
  for (char c : count) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Leading zeros are allowed; any number above 64 (an overflowing one too) is
  // out of range as soon as it passes 64.
  unsigned n = 0;
  for (char c : count) {
    n = n * 10 + static_cast<unsigned>(c - '0');
    if (n > kMaxChunks) return std::nullopt;
  }
  if (n < 1) return std::nullopt;
  return ChunkedHeader{generation[0], n};
}

// A value that a reader would take for a header if it were stored plainly.
bool header_like(std::string_view value) {
  return value.starts_with(kChunkedPrefix);
}

std::string header_text(char generation, std::size_t count) {
  std::string text(kChunkedPrefix);
  text += generation;
  text += ':';
  text += std::to_string(count);
  return text;
}

std::string chunk_name(std::string_view name, char generation, unsigned number) {
  std::string out(name);
  out += '#';
  out += generation;
  out += std::to_string(number);
  return out;
}

// Splits at code point boundaries into pieces of at most 1000 UTF-16 units; an
// empty value is one empty chunk. None when the value is not valid UTF-8.
std::optional<std::vector<std::string_view>> split_chunks(std::string_view value) {
  std::vector<std::string_view> chunks;
  std::size_t start = 0;
  std::size_t units = 0;
  for (std::size_t i = 0; i < value.size();) {
    auto cp = decode_utf8_at(value, i);
    if (!cp) return std::nullopt;
    if (units + cp->utf16_units > kMaxChunkUnits) {
      chunks.push_back(value.substr(start, i - start));
      start = i;
      units = 0;
    }
    units += cp->utf16_units;
    i += cp->bytes;
  }
  chunks.push_back(value.substr(start));
  return chunks;
}

std::string_view failure_kind(SecretFailure failure) {
  switch (failure) {
    case SecretFailure::PlatformFailure:
      return "platform_failure";
    case SecretFailure::NoStorageAccess:
      return "no_storage_access";
    case SecretFailure::NoEntry:
      return "no_entry";
    case SecretFailure::BadEncoding:
      return "bad_encoding";
    case SecretFailure::TooLong:
      return "too_long";
    case SecretFailure::Invalid:
      return "invalid";
    case SecretFailure::Ambiguous:
      return "ambiguous";
  }
  return "platform_failure";
}

}  // namespace

AppError secure_store_error(SecretFailure failure) {
  log::error("secure_store.error", {{"kind", failure_kind(failure)}});
  return AppError::make(codes::kSecureStorageUnavailable);
}

SecretStore::SecretStore(std::shared_ptr<SecretBackend> backend, std::string service)
    : backend_(std::move(backend)), service_(std::move(service)) {}

Result<std::optional<std::string>> SecretStore::secret_get(std::string_view name) {
  auto value = backend_->read(service_, name);
  if (value) return std::move(value).value();
  if (value.error() == SecretFailure::NoEntry) return std::optional<std::string>{};
  return fail(secure_store_error(value.error()));
}

Result<void> SecretStore::secret_set(std::string_view name, std::string_view value) {
  auto written = backend_->write(service_, name, value);
  if (!written) return fail(secure_store_error(written.error()));
  return {};
}

Result<void> SecretStore::secret_delete(std::string_view name) {
  auto removed = backend_->remove(service_, name);
  if (!removed && removed.error() != SecretFailure::NoEntry) return fail(secure_store_error(removed.error()));
  return {};
}

Result<bool> SecretStore::entry_present(std::string_view name) {
  auto value = backend_->read(service_, name);
  if (value) {
    const bool present = value->has_value();
    if (present) cleanse_string(**value);
    return present;
  }
  if (value.error() == SecretFailure::NoEntry) return false;
  if (value.error() == SecretFailure::Ambiguous) return true;
  return fail(secure_store_error(value.error()));
}

Result<void> SecretStore::delete_chunks(std::string_view name, char generation, unsigned first,
                                        std::optional<unsigned> known_count) {
  for (unsigned i = first; i <= kMaxChunks; ++i) {
    const std::string chunk = chunk_name(name, generation, i);
    if (!known_count || i > *known_count) {
      auto present = entry_present(chunk);
      if (!present) return fail(std::move(present).error());
      if (!*present) break;
    }
    LOMARIN_TRY(secret_delete(chunk));
  }
  return {};
}

Result<std::optional<std::string>> SecretStore::read_chunked(std::string_view name) {
  auto base = secret_get(name);
  if (!base) return fail(std::move(base).error());
  if (!base->has_value()) return std::optional<std::string>{};
  auto header = parse_header(**base);
  if (!header) return std::move(base).value();

  // The pieces are put together in memory that is wiped as it grows, and each
  // piece is wiped once taken: no part of the secret stays behind in freed memory.
  WipedString joined;
  for (unsigned i = 1; i <= header->count; ++i) {
    auto chunk = secret_get(chunk_name(name, header->generation, i));
    if (!chunk) return fail(std::move(chunk).error());
    if (!chunk->has_value()) {
      cleanse_string(joined);
      return std::optional<std::string>{};
    }
    joined.append(**chunk);
    cleanse_string(**chunk);
  }
  std::string value(joined.data(), joined.size());
  cleanse_string(joined);
  return std::optional<std::string>{std::move(value)};
}

Result<void> SecretStore::write_chunked(std::string_view name, std::string_view value) {
  // The old form decides which chunks go afterwards. A base entry held twice (a
  // copy written by another tool) has no one old form: the write replaces both,
  // and the chunks of either generation are then probed for and deleted.
  std::optional<ChunkedHeader> old;
  bool old_unknown = false;
  auto base = backend_->read(service_, name);
  if (base && base->has_value()) {
    old = parse_header(**base);
    cleanse_string(**base);
  } else if (!base && base.error() == SecretFailure::Ambiguous) {
    old_unknown = true;
  } else if (!base && base.error() != SecretFailure::NoEntry) {
    return fail(secure_store_error(base.error()));
  }

  auto chunks = split_chunks(value);
  if (!chunks) return fail(secure_store_error(SecretFailure::BadEncoding));
  // A reader accepts at most 64 chunks; a longer value is refused before anything
  // is written.
  if (chunks->size() > kMaxChunks) return fail(secure_store_error(SecretFailure::TooLong));

  if (chunks->size() == 1 && !header_like(value)) {
    LOMARIN_TRY(secret_set(name, value));
  } else {
    // The new chunks take the other letter, so that until the header is replaced
    // a reader still finds the old value complete.
    const char generation = (old && old->generation == 'a') ? 'b' : 'a';
    const auto count = static_cast<unsigned>(chunks->size());
    for (unsigned i = 1; i <= count; ++i) {
      LOMARIN_TRY(secret_set(chunk_name(name, generation, i), (*chunks)[i - 1]));
    }
    LOMARIN_TRY(secret_set(name, header_text(generation, count)));
    // Chunks of the same letter left by an earlier, longer write.
    LOMARIN_TRY(delete_chunks(name, generation, count + 1, std::nullopt));
    if (old_unknown) LOMARIN_TRY(delete_chunks(name, generation == 'a' ? 'b' : 'a', 1, std::nullopt));
    old_unknown = false;
  }

  if (old) LOMARIN_TRY(delete_chunks(name, old->generation, 1, old->count));
  if (old_unknown) {
    for (char generation : {'a', 'b'}) LOMARIN_TRY(delete_chunks(name, generation, 1, std::nullopt));
  }
  return {};
}

Result<void> SecretStore::remove_chunked(std::string_view name) {
  auto base = secret_get(name);
  if (!base) return fail(std::move(base).error());
  std::optional<ChunkedHeader> header;
  if (base->has_value()) {
    header = parse_header(**base);
    // Read only for its form; a plain value is the secret itself.
    cleanse_string(**base);
  }

  for (char generation : {'a', 'b'}) {
    std::optional<unsigned> known;
    if (header && header->generation == generation) known = header->count;
    LOMARIN_TRY(delete_chunks(name, generation, 1, known));
  }
  return secret_delete(name);
}

Result<void> SecretStore::remove_all_starting_with(std::string_view prefix) {
  auto names = backend_->entry_names(service_);
  if (!names) return fail(secure_store_error(names.error()));
  std::vector<std::string> doomed;
  for (auto& name : *names) {
    if (name.starts_with(prefix)) doomed.push_back(std::move(name));
  }
  // A chunk's name is its header's name with "#" and more after it, so in
  // descending order every chunk comes before its header: a removal that stops
  // half way never leaves pieces that no header leads to.
  std::sort(doomed.begin(), doomed.end(), std::greater<>());
  // One entry that cannot be removed does not keep the others: each is tried, and
  // the first error is returned. The header of a chunk that stays stays too.
  std::optional<AppError> first;
  std::vector<std::string> stayed;
  for (const auto& name : doomed) {
    const bool leads_to_stayed = std::any_of(stayed.begin(), stayed.end(), [&](const std::string& s) {
      return s.size() > name.size() && s.starts_with(name) && s[name.size()] == '#';
    });
    if (leads_to_stayed) continue;
    if (auto removed = secret_delete(name); !removed) {
      if (!first) first = removed.error();
      stayed.push_back(name);
    }
  }
  if (first) return fail(std::move(*first));
  return {};
}

std::string secret_entry_name(std::string_view kind, const SettingsStore& settings) {
  return secret_entry_name(kind, effective_api_base_url(settings));
}

std::string secret_entry_name(std::string_view kind, const ApiBaseUrl& url) {
  std::string port = "0";
  if (url.port) {
    port = std::to_string(*url.port);
  } else if (url.scheme == "https") {
    port = "443";
  } else if (url.scheme == "http") {
    port = "80";
  }
  std::string out(kind);
  out += ':';
  out += url.host.empty() ? std::string_view("unknown") : std::string_view(url.host);
  out += ':';
  out += port;
  return out;
}

}  // namespace lomarin
