// The text chunks of a PNG (tEXt, zTXt, iTXt) as the metadata steps read them from
// the file's bytes: the chunk walk, each text chunk's keyword and text, and a
// compressed text inflated piece by piece within a bound.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace lomarin::picture {

inline constexpr std::string_view kPngSignature("\x89PNG\r\n\x1A\n", 8);

struct PngChunk {
  std::string_view type;  // four bytes
  std::string_view data;
};

// Calls `visit` on each chunk after the signature, in order, until IEND (which
// is not visited), a chunk that runs past the end of `file`, or `visit`
// returning false. Nothing when `file` does not start with the PNG signature.
void walk_png_chunks(std::string_view file, const std::function<bool(const PngChunk&)>& visit);

struct PngText {
  std::string_view keyword;
  bool compressed = false;  // `text` is a zlib stream
  std::string_view text;
};

// The keyword and text of a tEXt, zTXt or iTXt chunk. None for other chunks, for
// text chunks whose fields are cut short, and for those that name a compression
// other than zlib's.
std::optional<PngText> png_text(const PngChunk& chunk);

// What the metadata steps inflated of one file: the compressed texts started and
// the bytes that came out of them.
struct PngInflateCount {
  std::size_t chunks = 0;
  std::size_t bytes = 0;
};

enum class Inflated {
  Whole,    // the stream ended and all of it was handed on
  Stopped,  // the taker asked for no more
  TooLong,  // more than the limit would come out; the first `limit` bytes were handed on
  Broken,   // not a zlib stream, or cut short
};

// Inflates `compressed` into a buffer of its own of at most 64 KiB, handing each
// piece to `take` (which returns false to stop) as it comes, so that what is held
// never depends on what the stream says it holds. At most `limit` bytes are
// handed on; `count` adds the stream and the bytes handed on.
Inflated inflate_text(std::string_view compressed, std::size_t limit, PngInflateCount& count,
                      const std::function<bool(std::string_view)>& take);

}  // namespace lomarin::picture
