#include "picture/raw_profile.hpp"

#include <utility>

namespace lomarin::picture {

namespace {

bool white(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool RawProfileReader::feed(std::string_view piece) {
  for (const char c : piece) {
    switch (state_) {
      case State::BeforeName:
        if (!white(c)) state_ = State::Name;
        break;
      case State::Name:
        if (white(c)) state_ = State::BeforeLength;
        break;
      case State::BeforeLength:
        if (white(c)) break;
        if (c < '0' || c > '9') {
          state_ = State::Bad;
          break;
        }
        length_ = std::size_t(c - '0');
        state_ = State::Length;
        break;
      case State::Length:
        if (c >= '0' && c <= '9') {
          length_ = length_ * 10 + std::size_t(c - '0');
          if (length_ > max_) state_ = State::Bad;
        } else if (white(c)) {
          state_ = length_ == 0 ? State::Whole : State::Hex;
        } else {
          state_ = State::Bad;
        }
        break;
      case State::Hex: {
        if (white(c)) break;
        const int v = hex_value(c);
        if (v < 0) {
          state_ = State::Bad;
        } else if (high_ < 0) {
          high_ = v;
        } else {
          bytes_ += static_cast<char>(high_ << 4 | v);
          high_ = -1;
          if (bytes_.size() == length_) state_ = State::Whole;
        }
        break;
      }
      case State::Whole:
      case State::Bad:
        return false;
    }
  }
  return state_ != State::Whole && state_ != State::Bad;
}

std::optional<std::string> RawProfileReader::take() {
  if (state_ != State::Whole) return std::nullopt;
  return std::move(bytes_);
}

std::optional<std::string> read_raw_profile(std::string_view text, std::size_t max_bytes) {
  RawProfileReader reader(max_bytes);
  reader.feed(text);
  return reader.take();
}

}  // namespace lomarin::picture
