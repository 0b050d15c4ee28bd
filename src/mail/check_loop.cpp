#include "mail/check_loop.hpp"

namespace lomarin::mail {

bool is_mailbox_due(const std::optional<std::string>& last_scan_at, UnixTime pass_time) {
  if (!last_scan_at) return true;
  const auto last = parse_rfc3339(*last_scan_at);
  if (!last) return true;
  std::int64_t seconds = pass_time.seconds - last->seconds;
  if (pass_time.nanos < last->nanos) --seconds;  // whole seconds of the elapsed time, rounded down
  return seconds > kDueAfterSeconds;
}

void run_check_pass(const CheckPassHooks& hooks) {
  auto signed_in = hooks.has_refresh_token();
  if (!signed_in || !*signed_in) return;
  if (!hooks.has_mailboxes()) return;
  auto account = hooks.account();
  if (!account) return;
  hooks.adopt_mailboxes(*account);
  const UnixTime pass_time = unix_time_of(hooks.now());
  for (const auto& [id, last_scan_at] : hooks.mailboxes_for_user(account->user_id)) {
    if (is_mailbox_due(last_scan_at, pass_time)) hooks.check_mailbox(id);
  }
}

bool SteadySleeper::sleep_for(std::chrono::seconds duration) {
  std::unique_lock lock(mutex_);
  return !cv_.wait_for(lock, duration, [&] { return stop_; });
}

void SteadySleeper::wake_to_stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
}

MailCheckLoop::MailCheckLoop(CheckPassHooks hooks, std::shared_ptr<LoopSleeper> sleeper)
    : hooks_(std::move(hooks)), sleeper_(sleeper ? std::move(sleeper) : std::make_shared<SteadySleeper>()) {}

MailCheckLoop::~MailCheckLoop() { stop(); }

void MailCheckLoop::start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { run(); });
}

void MailCheckLoop::stop() {
  sleeper_->wake_to_stop();
  if (thread_.joinable()) thread_.join();
}

void MailCheckLoop::run() {
  if (!sleeper_->sleep_for(kFirstPassDelay)) return;
  for (;;) {
    run_check_pass(hooks_);
    if (!sleeper_->sleep_for(kPassInterval)) return;
  }
}

}  // namespace lomarin::mail
