/*
 * Decodes the hex form of a profile a piece at a time. feed steps a state machine through the name
 * and the decimal length, then passes the rest of each piece to read_digits, which appends decoded
 * bytes until the declared count is reached. The state, the length, the count read and a pending
 * first digit all persist between calls, so a digit pair or the length may be split across pieces.
 * take releases the bytes only in the Whole state.
 */
#include "picture/raw_profile.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace lomarin::picture {

namespace {

bool white(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Both markers are negative, so a single sign test separates them from every hex value from 0 to
// 15.
constexpr signed char kWhite = -2;
constexpr signed char kNotHex = -1;

// What each byte is among the digits: its value, white space, or out of place.
constexpr std::array<signed char, 256> kDigits = [] {
  std::array<signed char, 256> t{};
  t.fill(kNotHex);
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<signed char>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<signed char>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<signed char>(c - 'A' + 10);
  for (const char c : {' ', '\n', '\r', '\t'}) t[static_cast<unsigned char>(c)] = kWhite;
  return t;
}();

}  // namespace

bool RawProfileReader::feed(std::string_view piece) {
  std::size_t at = 0;
  while (at < piece.size()) {
    const char c = piece[at];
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
          // The length is checked after each digit, so an overlong one turns bad at once: with max
          // 100, the digits 1, 2, 3 turn bad on the third digit, since 123 > 100.
          if (length_ > max_) state_ = State::Bad;
        } else if (white(c)) {
          // A declared length of zero is complete at once, with no hex to read.
          state_ = length_ == 0 ? State::Whole : State::Hex;
        } else {
          state_ = State::Bad;
        }
        break;
      case State::Hex:
        // read_digits advances `at` itself, so the shared increment below is skipped.
        at = read_digits(piece, at);
        continue;
      case State::Whole:
      case State::Bad:
        return false;
    }
    ++at;
  }
  return state_ != State::Whole && state_ != State::Bad;
}

std::size_t RawProfileReader::read_digits(std::string_view piece, std::size_t at) {
  // Room is made for as many bytes as the rest of the piece can hold, within the
  // declared length, and what is not filled is given back.
  const std::size_t before = bytes_.size();
  // The +1 covers a first digit left pending from the previous piece. With one pending and 9
  // characters left, 9 / 2 + 1 = 5 bytes can complete.
  const std::size_t room = std::min((piece.size() - at) / 2 + 1, length_ - read_);
  bytes_.resize(before + room);
  char* const first = bytes_.data() + before;
  char* out = first;
  char* const end = first + room;
  int high = high_;
  while (at < piece.size() && out != end) {
    // Two digits in a row, the usual case, make a byte at once.
    if (high < 0 && at + 1 < piece.size()) {
      const signed char h = kDigits[static_cast<unsigned char>(piece[at])];
      const signed char l = kDigits[static_cast<unsigned char>(piece[at + 1])];
      if (h >= 0 && l >= 0) {
        *out++ = static_cast<char>(h << 4 | l);
        at += 2;
        continue;
      }
    }
    // The slow path handles white space, a pair split by white space or by the piece's end, and
    // bytes that are not digits.
    const signed char v = kDigits[static_cast<unsigned char>(piece[at++])];
    if (v == kWhite) continue;
    if (v == kNotHex) {
      state_ = State::Bad;
      break;
    }
    if (high < 0) {
      high = v;
    } else {
      *out++ = static_cast<char>(high << 4 | v);
      high = -1;
    }
  }
  high_ = high;
  const auto made = static_cast<std::size_t>(out - first);
  bytes_.resize(before + made);
  read_ += made;
  // Reaching the count ends the reading even in the middle of a piece, and feed then returns false
  // on its next step.
  if (state_ != State::Bad && read_ == length_) state_ = State::Whole;
  return at;
}

std::optional<std::string> RawProfileReader::take() {
  // A reader that forgot bytes never yields a profile, since what it still holds is only the tail.
  if (state_ != State::Whole || forgot_) return std::nullopt;
  return std::move(bytes_);
}

void RawProfileReader::forget_all_but(std::size_t keep) {
  if (bytes_.size() <= keep) return;
  bytes_.erase(0, bytes_.size() - keep);
  forgot_ = true;
}

std::optional<std::string> read_raw_profile(std::string_view text, std::size_t max_bytes) {
  RawProfileReader reader(max_bytes);
  reader.feed(text);
  return reader.take();
}

}  // namespace lomarin::picture
