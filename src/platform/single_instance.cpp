#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/strict_json.hpp"
#include "platform/paths.hpp"

namespace lomarin::platform {
namespace {

// Room for the longest argument list Linux starts a program with (at most 6 MiB
// of arguments and environment) even when every byte needs a six-byte JSON escape:
// a launch must never be refused for the length of its arguments.
constexpr std::size_t kMaxHandOverBytes = 40u * 1024 * 1024;
// How long a launch waits for its answer: longer than the running instance's
// limit, so that it always hears the instance's own answer, "try again" included,
// and never gives up on a hand-over the instance may still act on.
constexpr auto kAnswerTime = kHandOverTimeLimit + std::chrono::seconds(5);
// How long an answer may take to send, and how long a hand-over the UI began to
// act on in time may still take to be answered.
constexpr auto kSendTime = std::chrono::seconds(5);
// Hand-overs served at once; more wait in the listen queue.
constexpr std::size_t kMaxConnections = 32;
// The running instance's answers: it took the hand-over, or it did not (it is
// quitting, or its UI did not take the hand-over within its time) and the launch
// should try again, the claim first. A launch reads anything else (or no
// answer at all) as "not taken" and tries again, so an older launch reads "again"
// correctly too.
constexpr std::string_view kAck = "ok\n";
constexpr std::string_view kTryAgain = "again\n";

std::string errno_text(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

std::filesystem::path socket_path_for(const std::filesystem::path& dir, std::string_view id) {
  return dir / (std::string(id) + ".sock");
}

Result<sockaddr_un, std::string> address_for(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  if (p.size() >= sizeof(addr.sun_path)) return fail(std::string("the instance socket path is too long"));
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == getuid();
}

using Clock = std::chrono::steady_clock;

// Waits until `fd` is ready for `events` or `deadline` passes; false on time-out or error.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n > 0) return true;
  }
}

// Sends all of `data` before `deadline` on a blocking socket.
bool write_all(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    if (!wait_ready(fd, POLLOUT, deadline)) return false;
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until the peer closes its side; false on error, on `deadline` or too much data.
bool read_to_end(int fd, std::string& out, std::size_t limit, Clock::time_point deadline) {
  char buf[4096];
  for (;;) {
    if (!wait_ready(fd, POLLIN, deadline)) return false;
    ssize_t n = ::recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (out.size() + static_cast<std::size_t>(n) > limit) return false;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

// The answers given for hand-overs still waiting, and the wake-up of the serving
// thread that sends them. `fd` is -1 once the server has stopped: an answer given
// after that is dropped.
struct InstanceAnswers {
  std::mutex mutex;
  int fd = -1;
  std::vector<std::pair<std::uint64_t, bool>> given;  // connection number, taken

  void give(std::uint64_t number, bool taken) {
    std::lock_guard lock(mutex);
    if (fd < 0) return;
    given.emplace_back(number, taken);
    const std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof(one));
  }
};

// Where one hand-over stands, shared by its answer and the connection waiting
// for it. Waiting: nobody has taken it yet; Acting: the UI is acting on it (in
// time), and the connection waits for the answer; Answered: the answer is on its
// way; Late: its time ran out first, the launch was told "try again", and the UI
// must not act on it.
namespace {
enum class HandOverPhase { Waiting, Acting, Answered, Late };
using SharedPhase = std::shared_ptr<std::atomic<HandOverPhase>>;
}  // namespace

struct HandOverAnswer::Ticket {
  std::shared_ptr<InstanceAnswers> answers;
  std::uint64_t number = 0;
  SharedPhase phase;

  Ticket(std::shared_ptr<InstanceAnswers> a, std::uint64_t n, SharedPhase p)
      : answers(std::move(a)), number(n), phase(std::move(p)) {}
  ~Ticket() { give(false); }
  // The first answer of a hand-over still waiting or acted on counts.
  void give(bool taken) {
    auto now = phase->load();
    while ((now == HandOverPhase::Waiting || now == HandOverPhase::Acting) &&
           !phase->compare_exchange_weak(now, HandOverPhase::Answered)) {
    }
    if (now == HandOverPhase::Waiting || now == HandOverPhase::Acting) answers->give(number, taken);
  }
  bool start_acting() {
    auto waiting = HandOverPhase::Waiting;
    return phase->compare_exchange_strong(waiting, HandOverPhase::Acting);
  }
};

bool HandOverAnswer::act_in_time(const std::function<bool()>& act) {
  if (!ticket_ || !ticket_->start_acting()) {
    // Too late (the launch heard "try again" and tries once more) or answered.
    try_again();
    return false;
  }
  if (act()) {
    accept();
  } else {
    try_again();
  }
  return true;
}

void HandOverAnswer::accept() {
  if (ticket_) ticket_->give(true);
}

void HandOverAnswer::try_again() {
  if (ticket_) ticket_->give(false);
}

Result<std::filesystem::path, std::string> instance_dir() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    std::error_code ec;
    if (std::filesystem::is_directory(runtime, ec)) return std::filesystem::path(runtime);
  }
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path base = (tmp && tmp[0] == '/') ? tmp : "/tmp";
  auto dir = base / ("app.lomarin.desktop-" + std::to_string(getuid()));
  auto shared = ensure_private_dir(dir);
  if (shared) return dir;
  // Anyone may take that name in a shared temporary folder first; every launch of
  // this user then meets the same folder of ours alone instead.
  auto own = private_runtime_dir();
  if (own) return std::move(*own);
  return fail(shared.error() + "; " + own.error());
}

std::string encode_hand_over(const HandOver& hand_over) {
  Json j = Json::object();
  j["args"] = hand_over.args;
  j["cwd"] = hand_over.cwd;
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<HandOver> decode_hand_over(std::string_view text) {
  auto parsed = parse_strict_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& j = *parsed;
  HandOver out;
  auto args = j.find("args");
  if (args == j.end() || !args->is_array()) return std::nullopt;
  for (const auto& a : *args) {
    if (!a.is_string()) return std::nullopt;
    out.args.push_back(a.get<std::string>());
  }
  auto cwd = j.find("cwd");
  if (cwd != j.end()) {
    if (!cwd->is_string()) return std::nullopt;
    out.cwd = cwd->get<std::string>();
  }
  return out;
}

Result<InstanceClaim, std::string> claim_instance(const std::filesystem::path& dir, std::string_view id) {
  const auto lock_path = dir / (std::string(id) + ".lock");
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(errno_text("cannot open the instance lock", errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return InstanceClaim{};
    return fail(errno_text("cannot take the instance lock", err));
  }
  return InstanceClaim{std::unique_ptr<InstanceServer>(new InstanceServer(fd, socket_path_for(dir, id)))};
}

InstanceServer::InstanceServer(int lock_fd, std::filesystem::path socket_path)
    : lock_fd_(lock_fd), socket_path_(std::move(socket_path)) {}

InstanceServer::~InstanceServer() {
  stop();
  if (lock_fd_ >= 0) ::close(lock_fd_);  // releases the lock
}

Result<void, std::string> InstanceServer::start(OnHandOver on_hand_over, std::chrono::milliseconds time_limit) {
  if (listen_fd_ >= 0) return fail(std::string("already started"));
  auto addr = address_for(socket_path_);
  if (!addr) return fail(std::move(addr).error());
  // We hold the lock, so a socket file left here belongs to an instance that died.
  ::unlink(socket_path_.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(errno_text("cannot create the instance socket", errno));
  const mode_t old_mask = ::umask(077);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un));
  const int bind_err = errno;
  ::umask(old_mask);
  if (bound != 0 || ::listen(fd, 8) != 0) {
    const int err = bound != 0 ? bind_err : errno;
    ::close(fd);
    return fail(errno_text("cannot listen on the instance socket", err));
  }
  int wake = ::eventfd(0, EFD_CLOEXEC);
  int answered = wake < 0 ? -1 : ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (answered < 0) {
    const int err = errno;
    if (wake >= 0) ::close(wake);
    ::close(fd);
    ::unlink(socket_path_.c_str());
    return fail(errno_text("cannot create the instance wake-up", err));
  }
  listen_fd_ = fd;
  wake_fd_ = wake;
  answers_ = std::make_shared<InstanceAnswers>();
  answers_->fd = answered;
  on_hand_over_ = std::move(on_hand_over);
  time_limit_ = time_limit;
  thread_ = std::thread([this] { serve(); });
  return {};
}

void InstanceServer::stop() {
  if (listen_fd_ < 0) return;
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof(one));
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
  ::close(wake_fd_);
  listen_fd_ = wake_fd_ = -1;
  {
    // Answers given from now on are dropped: their connections are closed.
    std::lock_guard lock(answers_->mutex);
    ::close(answers_->fd);
    answers_->fd = -1;
    answers_->given.clear();
  }
  answers_.reset();
  ::unlink(socket_path_.c_str());
}

// One hand-over: the peer's bytes are read, then the instance's answer is waited
// for, then sent.
struct InstanceServer::Connection {
  enum class Step { Reading, Waiting, Sending };
  int fd = -1;
  Clock::time_point deadline;
  Step step = Step::Reading;
  std::uint64_t number = 0;  // names the answer while waiting for it
  SharedPhase phase;  // while waiting for it
  bool late = false;  // waited past its time for an answer being given
  std::string received;
  std::string_view to_send;
};

// Serves every connection at once on this one thread, each with its own deadline,
// so that a slow or silent peer, or a hand-over the instance has not answered yet,
// holds up nobody else.
void InstanceServer::serve() {
  std::vector<Connection> conns;
  std::uint64_t next_number = 1;
  const int answered_fd = answers_->fd;
  auto close_conn = [](Connection& c) {
    ::close(c.fd);
    c.fd = -1;
  };
  constexpr std::size_t kFirstConn = 3;
  for (;;) {
    std::vector<pollfd> fds;
    fds.push_back({wake_fd_, POLLIN, 0});
    fds.push_back({answered_fd, POLLIN, 0});
    fds.push_back({listen_fd_, static_cast<short>(conns.size() < kMaxConnections ? POLLIN : 0), 0});
    for (const auto& c : conns) {
      const short events = c.step == Connection::Step::Reading   ? POLLIN
                           : c.step == Connection::Step::Sending ? POLLOUT
                                                                 : 0;
      fds.push_back({c.fd, events, 0});
    }
    int n = ::poll(fds.data(), fds.size(), 250);
    if (n < 0 && errno != EINTR) break;
    if (n > 0 && fds[0].revents) break;
    if (n > 0 && (fds[1].revents & POLLIN)) {
      std::uint64_t count = 0;
      (void)!::read(answered_fd, &count, sizeof(count));
      std::vector<std::pair<std::uint64_t, bool>> given;
      {
        std::lock_guard lock(answers_->mutex);
        given.swap(answers_->given);
      }
      for (const auto& [number, taken] : given) {
        for (auto& c : conns) {
          if (c.fd < 0 || c.step != Connection::Step::Waiting || c.number != number) continue;
          c.step = Connection::Step::Sending;
          c.to_send = taken ? kAck : kTryAgain;
        }
      }
    }
    if (n > 0 && (fds[2].revents & POLLIN)) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0 && !peer_is_same_user(fd)) {
        ::close(fd);
      } else if (fd >= 0) {
        Connection c;
        c.fd = fd;
        c.deadline = Clock::now() + time_limit_;
        conns.push_back(std::move(c));
      }
    }
    const auto now = Clock::now();
    for (std::size_t i = 0; i < conns.size(); ++i) {
      Connection& c = conns[i];
      const short revents = n > 0 && i + kFirstConn < fds.size() ? fds[i + kFirstConn].revents : 0;
      if (now >= c.deadline) {
        auto waiting = HandOverPhase::Waiting;
        if (c.step == Connection::Step::Waiting && c.phase->compare_exchange_strong(waiting, HandOverPhase::Late)) {
          // Not taken in time: the launch tries again, and the UI will not act on
          // this one when it comes to it.
          c.step = Connection::Step::Sending;
          c.to_send = kTryAgain;
          c.deadline = now + kSendTime;
        } else if (c.step == Connection::Step::Waiting && !c.late) {
          // Taken in time and being acted on: its answer follows at once.
          c.late = true;
          c.deadline = now + kSendTime;
          continue;
        } else {
          // Still reading, or no answer at all: closed unanswered, which the
          // launch tries again.
          close_conn(c);
          continue;
        }
      }
      if (!revents) continue;
      if (c.step == Connection::Step::Reading) {
        char buf[4096];
        ssize_t got = ::recv(c.fd, buf, sizeof buf, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got < 0 || c.received.size() + static_cast<std::size_t>(std::max<ssize_t>(got, 0)) > kMaxHandOverBytes) {
          close_conn(c);
          continue;
        }
        if (got > 0) {
          c.received.append(buf, static_cast<std::size_t>(got));
          continue;
        }
        // The peer has said everything.
        auto hand_over = decode_hand_over(c.received);
        c.received.clear();
        c.received.shrink_to_fit();
        if (!hand_over) {
          close_conn(c);
          continue;
        }
        // The launch hears back only once the instance has answered.
        c.step = Connection::Step::Waiting;
        c.number = next_number++;
        c.phase = std::make_shared<std::atomic<HandOverPhase>>(HandOverPhase::Waiting);
        HandOverAnswer answer(std::make_shared<HandOverAnswer::Ticket>(answers_, c.number, c.phase));
        if (on_hand_over_) on_hand_over_(std::move(*hand_over), std::move(answer));
        continue;
      }
      if (c.step != Connection::Step::Sending) {
        // Waiting: the peer hung up or the socket failed before the answer.
        close_conn(c);
        continue;
      }
      ssize_t sent = ::send(c.fd, c.to_send.data(), c.to_send.size(), MSG_NOSIGNAL);
      if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (sent < 0) {
        close_conn(c);
        continue;
      }
      c.to_send.remove_prefix(static_cast<std::size_t>(sent));
      if (c.to_send.empty()) close_conn(c);
    }
    std::erase_if(conns, [](const Connection& c) { return c.fd < 0; });
  }
  for (auto& c : conns) ::close(c.fd);
}

namespace {

enum class Attempt { Taken, NotTaken };

// One try at handing over to the instance listening at `addr`: Taken once it has
// acknowledged; NotTaken when nobody listens (an instance still starting, or one
// shutting down that no longer takes hand-overs), when it answers "try again" (it
// is quitting, or did not take the hand-over in time) or when the connection ends
// without the acknowledgement (an instance that stopped before it answered).
Result<Attempt, std::string> try_hand_over(const sockaddr_un& addr, const std::string& message,
                                           Clock::time_point deadline, std::string& reason) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(errno_text("cannot create a socket", errno));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(sockaddr_un)) != 0) {
    reason = errno_text("cannot reach the running instance", errno);
    ::close(fd);
    return Attempt::NotTaken;
  }
  if (!peer_is_same_user(fd)) {
    ::close(fd);
    return fail(std::string("the running instance belongs to another user"));
  }
  // The answer may take up to the server's own time for a hand-over.
  const auto answer_by = std::max(deadline, Clock::now() + kAnswerTime);
  std::string reply;
  const bool sent = write_all(fd, message, answer_by) && ::shutdown(fd, SHUT_WR) == 0;
  const bool answered = sent && read_to_end(fd, reply, 64, answer_by);
  ::close(fd);
  if (answered && reply == kAck) return Attempt::Taken;
  if (answered && reply == kTryAgain) {
    reason = "the running instance asked to try again (it is quitting, or was too busy to take the hand-over in time)";
    return Attempt::NotTaken;
  }
  if (Clock::now() >= answer_by) return fail(std::string("the running instance did not answer"));
  reason = "the running instance did not take the hand-over";
  return Attempt::NotTaken;
}

}  // namespace

Result<InstanceClaim, std::string> claim_or_hand_over(const std::filesystem::path& dir, std::string_view id,
                                                      const HandOver& hand_over, std::chrono::milliseconds patience) {
  auto addr = address_for(socket_path_for(dir, id));
  if (!addr) return fail(std::move(addr).error());
  const std::string message = encode_hand_over(hand_over);
  const auto deadline = Clock::now() + patience;
  std::string reason = "the running instance cannot be reached";
  for (;;) {
    // The claim is tried again each time: an instance that was shutting down
    // releases the lock when its process ends, and this launch then starts.
    auto claim = claim_instance(dir, id);
    if (!claim || claim->server) return claim;
    auto tried = try_hand_over(*addr, message, deadline, reason);
    if (!tried) return fail(std::move(tried).error());
    if (*tried == Attempt::Taken) return InstanceClaim{};
    if (Clock::now() >= deadline) return fail(std::move(reason));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace lomarin::platform
