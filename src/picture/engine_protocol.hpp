// What the program and the recognisers' process say to each other over the
// socket that is the process's standard input. The program sends one request: the
// grey picture's width and height (two 32-bit numbers, little-endian) and then its
// pixels, row by row without padding. The process answers with records as it finds
// things, each one byte of kind, a 32-bit little-endian length and that many
// bytes, and ends with `kEnd` once its step ran through. A reply without `kEnd`
// (the process was ended at its deadline, ran out of memory or crashed) is a step
// cut short; the records before it still count. A process that ends without even
// `kStarted`, its first record, never ran (a library it needs is missing, say): the
// step did not start.
// Both sides are built from this one header.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "picture/records.hpp"

namespace lomarin::picture::engine_protocol {

// The step, the process's first argument.
inline constexpr std::string_view kStepQr = "qr";
inline constexpr std::string_view kStepText = "text";
inline constexpr std::string_view kStepFaces = "faces";

enum class Kind : std::uint8_t {
  kCode = 'c',      // a QR code: its box, then its text (empty when it could not be read)
  kLine = 'l',      // the words that follow begin a new line of text; its one byte: the rank of the pass that read it
  kWord = 'w',      // a recognised word: its box, then its text
  kFace = 'f',      // a face: its box
  kStarted = 'r',   // the program runs: its first record, before it reads the request
  kCutShort = 's',  // the engine stopped at its own time limit; what it found until then comes with it
  kFailed = 'x',    // the engine could not run: the step did not search the picture
  kEnd = 'e',       // the step ran through
};

inline constexpr std::size_t kHeaderBytes = 5;
// No record the process sends is longer: a box and a text of at most this many bytes.
inline constexpr std::size_t kMaxRecordBytes = 16 + 4096;

inline void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

inline std::uint32_t get_u32(std::string_view in) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<unsigned char>(in[i])) << (8 * i);
  return v;
}

// One record: kind, length, a box when given, then `text` (cut to fit the bound).
inline std::string record(Kind kind, const std::optional<Region>& box = std::nullopt, std::string_view text = {}) {
  std::string body;
  if (box) {
    for (float f : {box->x, box->y, box->w, box->h}) {
      std::uint32_t bits = 0;
      std::memcpy(&bits, &f, 4);
      put_u32(body, bits);
    }
  }
  body.append(text.substr(0, kMaxRecordBytes - body.size()));
  std::string out(1, static_cast<char>(kind));
  put_u32(out, static_cast<std::uint32_t>(body.size()));
  return out + body;
}

// The start of a line of the text pass ranked `pass` in the merge (0 the first).
inline std::string line_record(std::uint8_t pass) {
  return record(Kind::kLine, std::nullopt, std::string_view(reinterpret_cast<const char*>(&pass), 1));
}

// A record as read back: kind, and the bytes after the header.
struct Record {
  Kind kind;
  std::string body;

  // The box at the start of the body (all zero when the body is too short), and
  // the text after it.
  Region box() const {
    Region r;
    if (body.size() < 16) return r;
    float* out[4] = {&r.x, &r.y, &r.w, &r.h};
    for (int i = 0; i < 4; ++i) {
      const std::uint32_t bits = get_u32(std::string_view(body).substr(4 * i, 4));
      std::memcpy(out[i], &bits, 4);
    }
    return r;
  }
  std::string text() const { return body.size() > 16 ? body.substr(16) : std::string(); }
  // The text pass of a line record (0 when it names none).
  std::uint8_t pass() const { return body.empty() ? 0 : static_cast<std::uint8_t>(body[0]); }
};

// Takes the first whole record off the front of `pending`; none while it is still
// incomplete. A length over the bound is read as the end of what can be trusted:
// `broken` is set and nothing more is taken.
inline std::optional<Record> take_record(std::string& pending, bool& broken) {
  if (broken || pending.size() < kHeaderBytes) return std::nullopt;
  const std::uint32_t length = get_u32(std::string_view(pending).substr(1, 4));
  if (length > kMaxRecordBytes) {
    broken = true;
    return std::nullopt;
  }
  if (pending.size() < kHeaderBytes + length) return std::nullopt;
  Record r{static_cast<Kind>(pending[0]), pending.substr(kHeaderBytes, length)};
  pending.erase(0, kHeaderBytes + length);
  return r;
}

}  // namespace lomarin::picture::engine_protocol
