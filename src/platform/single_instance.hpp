// One running instance per user. The first process holds an exclusive lock on a
// file in a private per-user folder and listens on a Unix socket beside it; a later
// process finds the lock taken, hands its arguments and working folder over the
// socket and ends once the running instance has answered that it took them. Only
// peers of the same user are accepted, in both directions.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/result.hpp"

namespace lomarin::platform {

// What a second launch passes on.
struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
};

// The folder for the lock and the socket: $XDG_RUNTIME_DIR when it is an absolute
// folder, otherwise a private folder (mode 0700, ours, not a link) in the system's
// temporary folder, created when missing; when that name is taken by something
// that is not such a folder (another user may have made it first), the private
// folder under the user's cache folder (private_runtime_dir). Errors are
// descriptions.
Result<std::filesystem::path, std::string> instance_dir();

// Encoding of one hand-over on the socket (JSON) and its reading; argument bytes
// that are not UTF-8 are replaced, since the receiver ignores them anyway.
std::string encode_hand_over(const HandOver& hand_over);
std::optional<HandOver> decode_hand_over(std::string_view text);

class InstanceServer;
struct InstanceAnswers;

// How long the running instance gives one hand-over, from connecting to its answer.
inline constexpr std::chrono::milliseconds kHandOverTimeLimit = std::chrono::seconds(10);

// The running instance's answer to one hand-over, given once from any thread:
// `accept` once the hand-over has been taken (the window brought forward), or
// `try_again` when this instance will not take it (it is quitting), so that the
// launch tries to claim the instance itself. Copies share the one answer; the
// first one given counts. When the last copy goes unanswered, the answer is
// "try again". A hand-over not taken within its time (kHandOverTimeLimit) is
// answered "try again" by the server itself; the launch then tries once more, and
// the UI must not act on the late one: it acts through `act_in_time`.
class HandOverAnswer {
 public:
  // What the UI does with a hand-over: runs `act` (bring the window forward; true
  // when it did) and answers by its result, unless the hand-over's time has run
  // out: then `act` does not run and the answer stays "try again". Once `act` has
  // begun in time, the server waits for its answer. Gives whether `act` ran.
  bool act_in_time(const std::function<bool()>& act);
  void accept();
  void try_again();

 private:
  friend class InstanceServer;
  struct Ticket;
  explicit HandOverAnswer(std::shared_ptr<Ticket> ticket) : ticket_(std::move(ticket)) {}
  std::shared_ptr<Ticket> ticket_;
};

struct InstanceClaim {
  // Set when this process is the first instance; null when another one runs.
  std::unique_ptr<InstanceServer> server;
};

// Takes the lock "<id>.lock" in `dir`. Errors are descriptions.
Result<InstanceClaim, std::string> claim_instance(const std::filesystem::path& dir, std::string_view id);

// What a launch does first: claims the instance, or hands `hand_over` to the one
// that holds it. The result's server is set when this process is now the instance
// and null only when the running one answered that it took the hand-over. An
// instance that cannot be reached (still starting, or shutting down and no longer
// taking hand-overs), that answers "try again" (it is quitting) or that ends the
// connection without taking the hand-over is tried again, the claim first, so a
// launch during another's shutdown starts once that one has gone.
// Fails when `patience` passes without either, when a reached instance gives no
// answer for `patience` and at least 15 s (longer than the instance's own limit, so
// that its answer is always heard), and on errors (descriptions).
Result<InstanceClaim, std::string> claim_or_hand_over(const std::filesystem::path& dir, std::string_view id,
                                                      const HandOver& hand_over,
                                                      std::chrono::milliseconds patience = std::chrono::seconds(10));

// The first instance's side: holds the lock; once started, serves hand-overs on a
// thread of its own, all connections at once, each given at most `time_limit`
// (kHandOverTimeLimit; shorter in tests) before it is answered "try again", and calls
// `on_hand_over` there with the hand-over and its answer (the caller moves to its
// UI thread and answers from there). The launch is answered only once the answer
// is given. Stopping (or destruction) joins the thread and removes the socket:
// from then on no hand-over is taken (connections not yet answered are closed
// unanswered, so their launches try again, and answers given later are dropped),
// while the lock is held until destruction.
class InstanceServer {
 public:
  using OnHandOver = std::function<void(HandOver, HandOverAnswer)>;

  ~InstanceServer();
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;

  Result<void, std::string> start(OnHandOver on_hand_over,
                                  std::chrono::milliseconds time_limit = kHandOverTimeLimit);
  void stop();

  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  friend Result<InstanceClaim, std::string> claim_instance(const std::filesystem::path&, std::string_view);
  InstanceServer(int lock_fd, std::filesystem::path socket_path);
  struct Connection;
  void serve();

  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::shared_ptr<InstanceAnswers> answers_;
  std::filesystem::path socket_path_;
  OnHandOver on_hand_over_;
  std::chrono::milliseconds time_limit_ = kHandOverTimeLimit;
  std::thread thread_;
};

}  // namespace lomarin::platform
