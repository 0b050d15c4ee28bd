// ImageMagick's hex form of a profile, the form in which exiv2 (and so the photo
// editors built on it) and ImageMagick keep EXIF in a PNG text chunk named "Raw
// profile type exif" or "Raw profile type APP1", and ImageMagick keeps XMP in one
// named "Raw profile type xmp":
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
  // text was bad or ended before that, or when some were forgotten.
  std::optional<std::string> take();

  // The bytes read so far and not forgotten.
  std::string_view bytes() const { return bytes_; }

  // Forgets all but the last `keep` bytes read, for a caller that looks at the
  // profile as it comes instead of keeping it whole: what is held then stays
  // within the bytes of one piece. The declared length still counts every byte.
  void forget_all_but(std::size_t keep);

 private:
  // Reads hex digits from `at` on; where the next byte to read is.
  std::size_t read_digits(std::string_view piece, std::size_t at);

  enum class State { BeforeName, Name, BeforeLength, Length, Hex, Whole, Bad };
  std::size_t max_;
  State state_ = State::BeforeName;
  std::size_t length_ = 0;
  std::size_t read_ = 0;  // bytes read, forgotten ones included
  bool forgot_ = false;
  int high_ = -1;  // the first digit of a byte, while its second is awaited
  std::string bytes_;
};

// The profile of a whole text, as above.
std::optional<std::string> read_raw_profile(std::string_view text, std::size_t max_bytes);

}  // namespace lomarin::picture
