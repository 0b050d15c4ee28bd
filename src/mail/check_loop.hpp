// The background check loop: while an account is signed in on this PC, every
// mailbox of that account not checked for six hours is checked again. The first
// pass runs 120 s after start, then one 1800 s after the end of each pass. It
// runs on a thread of its own and ends when the program stops it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/app_error.hpp"
#include "mail/mail_service.hpp"
#include "mail/mail_time.hpp"

namespace lomarin::mail {

inline constexpr std::chrono::seconds kFirstPassDelay{120};
inline constexpr std::chrono::seconds kPassInterval{1800};
inline constexpr std::int64_t kDueAfterSeconds = 21599;  // more whole seconds than this: due

// Whether a mailbox whose "lastScanAt" is `last_scan_at` is due at `pass_time`:
// never checked, a text that is not a time, or more than 21599 whole seconds ago.
bool is_mailbox_due(const std::optional<std::string>& last_scan_at, UnixTime pass_time);

// What one pass needs from the API client and the mail service.
struct CheckPassHooks {
  std::function<Result<bool>()> has_refresh_token;
  std::function<bool()> has_mailboxes;
  // The signed-in account and the session the pass acts in.
  std::function<Result<MailAccount>()> account;
  std::function<void(const MailAccount& account)> adopt_mailboxes;
  // The user's records: id and "lastScanAt", in list order.
  std::function<std::vector<std::pair<std::string, std::optional<std::string>>>(const std::string& user_id)>
      mailboxes_for_user;
  // One check, awaited; its result is not looked at.
  std::function<void(const std::string& mailbox_id)> check_mailbox;
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

// One pass of the loop.
void run_check_pass(const CheckPassHooks& hooks);

// Waits between passes; false when the loop was told to stop meanwhile.
class LoopSleeper {
 public:
  virtual ~LoopSleeper() = default;
  virtual bool sleep_for(std::chrono::seconds duration) = 0;
  virtual void wake_to_stop() = 0;
};

// Waits on the monotonic clock.
class SteadySleeper : public LoopSleeper {
 public:
  bool sleep_for(std::chrono::seconds duration) override;
  void wake_to_stop() override;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
};

class MailCheckLoop {
 public:
  explicit MailCheckLoop(CheckPassHooks hooks, std::shared_ptr<LoopSleeper> sleeper = nullptr);
  ~MailCheckLoop();  // stops and joins
  MailCheckLoop(const MailCheckLoop&) = delete;
  MailCheckLoop& operator=(const MailCheckLoop&) = delete;

  void start();
  // Ends the loop at its next wait; a check under way finishes first.
  void stop();

 private:
  void run();
  CheckPassHooks hooks_;
  std::shared_ptr<LoopSleeper> sleeper_;
  std::thread thread_;
};

}  // namespace lomarin::mail
