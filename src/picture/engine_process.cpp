#include "picture/engine_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "core/log.hpp"

extern char** environ;

namespace lomarin::picture {

namespace {

namespace protocol = engine_protocol;
using Clock = std::chrono::steady_clock;

// The request, sent in pieces as the socket takes them: the header, then the rows.
class Request {
 public:
  explicit Request(const GrayView& image) : image_(image) {
    protocol::put_u32(header_, image.width);
    protocol::put_u32(header_, image.height);
    if (image.width == 0) row_ = image.height;  // nothing but the header
  }

  bool done() const { return header_sent_ == header_.size() && row_ >= image_.height; }

  // What is to be sent next (never empty unless done).
  std::string_view next() const {
    if (header_sent_ < header_.size()) return std::string_view(header_).substr(header_sent_);
    return std::string_view(reinterpret_cast<const char*>(image_.row(row_)) + in_row_, image_.width - in_row_);
  }

  void sent(std::size_t n) {
    if (header_sent_ < header_.size()) {
      header_sent_ += n;
      return;
    }
    in_row_ += n;
    if (in_row_ == image_.width) {
      in_row_ = 0;
      ++row_;
    }
  }

 private:
  GrayView image_;
  std::string header_;
  std::size_t header_sent_ = 0;
  std::uint32_t row_ = 0;
  std::size_t in_row_ = 0;
};

// A posix_spawn object, set up and destroyed with its own functions.
template <class T, int (*Init)(T*), int (*Destroy)(T*)>
class SpawnObject {
 public:
  SpawnObject() { Init(&object_); }
  ~SpawnObject() { Destroy(&object_); }
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
  T* get() { return &object_; }

 private:
  T object_;
};
using SpawnActions = SpawnObject<posix_spawn_file_actions_t, &::posix_spawn_file_actions_init,
                                 &::posix_spawn_file_actions_destroy>;
using SpawnAttributes = SpawnObject<posix_spawnattr_t, &::posix_spawnattr_init, &::posix_spawnattr_destroy>;

// Starts the program with the socket's other end as its standard input (it reads
// the request from it and writes its records to it), standard output on
// /dev/null (a library's chatter there cannot mix with the records), standard
// error shared with this program, no other descriptor, every signal unblocked
// and at its default. -1 when it cannot be started.
pid_t start(const PictureEngines& engines, std::string_view step, std::chrono::milliseconds soft_limit, int socket) {
  SpawnActions actions;
  ::posix_spawn_file_actions_adddup2(actions.get(), socket, 0);
  ::posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
  SpawnAttributes attributes;
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(attributes.get(), &none);
  ::posix_spawnattr_setsigdefault(attributes.get(), &all);
  ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const std::string program = engines.program.string();
  std::string step_arg(step);
  std::string limit_arg = std::to_string(std::max<std::int64_t>(0, soft_limit.count()));
  char* argv[] = {const_cast<char*>(program.c_str()), step_arg.data(), limit_arg.data(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv, environ) != 0) return -1;
  return pid;
}

void end(pid_t pid) {
  ::kill(pid, SIGKILL);  // harmless when it has exited: it is not reaped yet, so the id is still its own
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

EngineReply run_engine(const PictureEngines& engines, std::string_view step, const GrayView& image,
                       std::chrono::milliseconds time_limit, std::chrono::milliseconds soft_limit) {
  EngineReply reply;
  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
    log::warn("picture.engine_not_started", {{"step", step}, {"errno", errno}});
    return reply;
  }
  const pid_t pid = start(engines, step, soft_limit, sockets[1]);
  ::close(sockets[1]);
  const int fd = sockets[0];
  if (pid < 0) {
    ::close(fd);
    log::warn("picture.engine_not_started", {{"step", step}});
    return reply;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  const Clock::time_point deadline = Clock::now() + time_limit;

  Request request(image);
  std::string pending;
  bool broken = false;
  bool ended = false;    // kEnd or kFailed came
  bool closed = false;   // the process closed its end (exited, crashed or killed)
  bool started = false;  // a record came: it runs
  char buffer[64 * 1024];
  while (!ended && !closed && !broken) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, static_cast<short>(POLLIN | (request.done() ? 0 : POLLOUT)), 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count() + 1, 60000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if ((p.revents & POLLOUT) && !request.done()) {
      const std::string_view chunk = request.next();
      const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) request.sent(std::size_t(n));
      if (request.done()) ::shutdown(fd, SHUT_WR);
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        closed = true;
      } else if (n > 0) {
        pending.append(buffer, std::size_t(n));
      }
      while (auto r = protocol::take_record(pending, broken)) {
        started = true;
        if (r->kind == protocol::Kind::kEnd) {
          reply.ending = EngineReply::Ending::kRanThrough;
          ended = true;
          break;
        }
        if (r->kind == protocol::Kind::kFailed) {
          reply.ending = EngineReply::Ending::kFailed;
          ended = true;
          break;
        }
        if (r->kind == protocol::Kind::kStarted) continue;
        if (r->kind == protocol::Kind::kCutShort) {
          reply.engine_cut_short = true;
          continue;
        }
        reply.records.push_back(std::move(*r));
      }
    }
  }
  end(pid);
  ::close(fd);
  if (!ended && closed && !started) {
    // Gone before its first record: it never ran (a library missing, say), so
    // nothing was searched, which is not a search that took too long.
    log::warn("picture.engine_not_started", {{"step", step}, {"exited", true}});
  } else if (!ended) {
    reply.ending = EngineReply::Ending::kCutShort;
    log::warn("picture.engine_cut_short", {{"step", step}, {"crashed", closed}});
  }
  return reply;
}

}  // namespace lomarin::picture
