// ImageMagick's hex form of a profile, the form in which exiv2 (and so the photo
// editors built on it) and ImageMagick keep EXIF in a PNG text chunk named "Raw
// profile type exif" or "Raw profile type APP1":
//   "\n<name>\n<spaces><length in bytes, decimal>\n<the bytes as hex digits, in lines>\n"
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lomarin::picture {

// Reads such a text piece by piece, as it is inflated. White space may come
// before the name, around the length and between any two hex digits; anything
// else out of place makes the text bad. Once the declared length has been read
// the rest of the text is not looked at.
class RawProfileReader {
 public:
  // A profile declared longer than `max_bytes` is bad: what it keeps grows with
  // the digits read, never beyond that.
  explicit RawProfileReader(std::size_t max_bytes) : max_(max_bytes) {}

  // Reads the next piece of the text. False once nothing more is needed: the
  // profile is whole, or the text is bad.
  bool feed(std::string_view piece);

  // The profile's bytes when its declared length has been read; none when the
  // text was bad or ended before that.
  std::optional<std::string> take();

 private:
  enum class State { BeforeName, Name, BeforeLength, Length, Hex, Whole, Bad };
  std::size_t max_;
  State state_ = State::BeforeName;
  std::size_t length_ = 0;
  int high_ = -1;  // the first digit of a byte, while its second is awaited
  std::string bytes_;
};

// The profile of a whole text, as above.
std::optional<std::string> read_raw_profile(std::string_view text, std::size_t max_bytes);

}  // namespace lomarin::picture
