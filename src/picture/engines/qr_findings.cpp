#include "picture/engines/qr_findings.hpp"

#include <algorithm>
#include <utility>

namespace lomarin::picture::qr {

Findings::Findings(std::uint32_t width, std::uint32_t height, std::function<void(const QrCode&)> found)
    : width_(static_cast<float>(width)), height_(static_cast<float>(height)), found_(std::move(found)) {}

void Findings::keep(const std::vector<Read>& reads) {
  const std::lock_guard lock(mutex_);
  for (const Read& r : reads) {
    if (closed_ || count() >= kMaxCodes) return;
    if (!r.decoded) {
      if (std::none_of(unread_.begin(), unread_.end(), [&](const Read& k) { return same_place(r.box, k.box); }))
        unread_.push_back(r);
      continue;
    }
    // A read of a code kept already adds nothing, unless it has the text the
    // kept read lacks.
    if (std::any_of(read_.begin(), read_.end(),
                    [&](const Read& k) { return same_code(k, r) && (!k.text.empty() || r.text.empty()); }))
      continue;
    read_.push_back(r);
    if (r.text.empty())
      held_.push_back(read_.size() - 1);
    else
      give(r);
  }
}

bool Findings::full() const {
  const std::lock_guard lock(mutex_);
  return count() >= kMaxCodes;
}

std::vector<Read> Findings::decoded_from(std::size_t& from) const {
  const std::lock_guard lock(mutex_);
  const std::vector<Read> out(read_.begin() + std::ptrdiff_t(std::min(from, read_.size())), read_.end());
  from = read_.size();
  return out;
}

void Findings::zbar_ended(std::exception_ptr error) {
  {
    const std::lock_guard lock(mutex_);
    zbar_ended_ = true;
    zbar_error_ = std::move(error);
  }
  zbar_end_.notify_all();
}

bool Findings::wait_for_zbar(std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mutex_);
  zbar_end_.wait_until(lock, until, [this] { return zbar_ended_; });
  if (zbar_error_) std::rethrow_exception(zbar_error_);
  return zbar_ended_;
}

void Findings::close(bool with_unread) {
  const std::lock_guard lock(mutex_);
  if (closed_) return;
  closed_ = true;
  if (!with_unread) return;
  for (const std::size_t i : held_) {
    const Read& r = read_[i];
    if (std::none_of(read_.begin(), read_.end(), [&](const Read& k) { return !k.text.empty() && same_code(k, r); }))
      give(r);
  }
  for (const Read& r : unread_) {
    if (std::none_of(read_.begin(), read_.end(), [&](const Read& k) { return same_place(r.box, k.box); })) give(r);
  }
}

void Findings::give(const Read& r) const {
  found_({Region{r.box.x0 / width_, r.box.y0 / height_, (r.box.x1 - r.box.x0) / width_, (r.box.y1 - r.box.y0) / height_},
          r.text});
}

}  // namespace lomarin::picture::qr
