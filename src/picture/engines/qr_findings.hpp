// What the QR step's two readers read, each code kept once: shared by the
// search's threads and the thread zbar runs on.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

#include "picture/engines/qr_readers.hpp"
#include "picture/qr_scan.hpp"

namespace lomarin::picture::qr {

// No more codes are kept: past this the picture is a sheet of codes, and this
// many findings say so.
inline constexpr std::size_t kMaxCodes = 1024;

// Every call holds one lock, so `found` is never called by two threads at once;
// once closed nothing more is kept or given, so a zbar still running when the
// search gives up can no longer write.
class Findings {
 public:
  Findings(std::uint32_t width, std::uint32_t height, std::function<void(const QrCode&)> found);

  // Keeps what one search read, each code once (same_code), by its best read: a
  // decoded code with text goes to `found` at once unless that code was read
  // with text already (by either reader); one without text (its payload not
  // UTF-8) is held for close(), as a read with text of it may still come from
  // the other reader; a grid that could not be decoded is held for close() too.
  // Nothing past kMaxCodes.
  void keep(const std::vector<Read>& reads);

  // kMaxCodes are kept.
  bool full() const;

  // The decoded codes kept since the first `from`, moving `from` past them.
  std::vector<Read> decoded_from(std::size_t& from) const;

  // zbar ran through, or failed with `error`.
  void zbar_ended(std::exception_ptr error);

  // Waits for zbar's end until `until`; true when it ended in time. Throws what
  // zbar failed with.
  bool wait_for_zbar(std::chrono::steady_clock::time_point until);

  // Gives, when `with_unread`, the decoded codes without text that no read with
  // text matches, and the grids that could not be decoded and that no decoded
  // code overlaps; after this nothing is kept or given.
  void close(bool with_unread);

 private:
  std::size_t count() const { return read_.size() + unread_.size(); }
  void give(const Read& r) const;

  const float width_, height_;
  const std::function<void(const QrCode&)> found_;
  mutable std::mutex mutex_;
  std::condition_variable zbar_end_;
  std::vector<Read> read_;         // decoded: with text given at once, without at close
  std::vector<std::size_t> held_;  // the places in `read_` of those without text
  std::vector<Read> unread_;       // not decoded, given at close
  bool closed_ = false;
  bool zbar_ended_ = false;
  std::exception_ptr zbar_error_;
};

}  // namespace lomarin::picture::qr
