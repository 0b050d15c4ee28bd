// One instance per user: the lock decides who is first, a later launch hands its
// arguments over the socket, and a dead first instance leaves nothing in the way.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <condition_variable>
#include <functional>
#include <fstream>
#include <mutex>
#include <optional>

#include "platform/paths.hpp"
#include "platform/single_instance.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace lomarin::platform {
namespace {

using namespace std::chrono_literals;
constexpr std::string_view kId = "app.lomarin.desktop";

// What the running instance's UI side receives. `taker` stands for a UI that takes
// every hand-over at once.
struct Inbox {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<HandOver> received;
  std::vector<HandOverAnswer> unanswered;

  void push(HandOver h) {
    std::lock_guard lock(mutex);
    received.push_back(std::move(h));
    cv.notify_all();
  }
  void hold(HandOver h, HandOverAnswer answer) {
    std::lock_guard lock(mutex);
    received.push_back(std::move(h));
    unanswered.push_back(std::move(answer));
    cv.notify_all();
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 10s, [&] { return received.size() >= n; });
  }
  InstanceServer::OnHandOver taker() {
    return [this](HandOver h, HandOverAnswer answer) {
      push(std::move(h));
      answer.accept();
    };
  }
};

TEST(SingleInstance, FirstClaimWinsAndLaterOnesHandOver) {
  testing::TempDir dir;
  auto first = claim_instance(dir.path(), kId);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->server);

  auto second = claim_instance(dir.path(), kId);
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->server) << "the lock is held: this launch is not the first";

  Inbox inbox;
  ASSERT_TRUE(first->server->start(inbox.taker()));
  const HandOver sent{{"/usr/bin/lomarin", "--minimized", "caf\xc3"}, "/home/someone"};
  auto handed = claim_or_hand_over(dir.path(), kId, sent, 5s);
  ASSERT_TRUE(handed) << handed.error();
  EXPECT_FALSE(handed->server) << "the running instance took the hand-over";
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.received[0].args.size(), 3u);
  EXPECT_EQ(inbox.received[0].args[1], "--minimized");
  EXPECT_EQ(inbox.received[0].cwd, "/home/someone");

  // Several launches in a row each arrive.
  ASSERT_TRUE(claim_or_hand_over(dir.path(), kId, HandOver{{"a"}, ""}, 5s));
  ASSERT_TRUE(claim_or_hand_over(dir.path(), kId, HandOver{{"b"}, ""}, 5s));
  ASSERT_TRUE(inbox.wait_for(3));
}

int connect_to(const std::filesystem::path& socket) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket.c_str(), sizeof(addr.sun_path) - 1);
  EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

TEST(SingleInstance, ASlowPeerHoldsUpNoOtherLaunch) {
  testing::TempDir dir;
  auto first = claim_instance(dir.path(), kId);
  ASSERT_TRUE(first && first->server);
  Inbox inbox;
  ASSERT_TRUE(first->server->start(inbox.taker()));

  // A peer that keeps the connection busy with a byte now and then, and one that
  // says nothing at all.
  std::atomic<bool> stop{false};
  int trickle = connect_to(first->server->socket_path());
  int silent = connect_to(first->server->socket_path());
  std::thread trickler([&] {
    while (!stop) {
      (void)!::send(trickle, " ", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(200ms);
    }
  });
  std::this_thread::sleep_for(300ms);
  auto handed = claim_or_hand_over(dir.path(), kId, HandOver{{"x"}, ""}, 2s);
  const bool arrived = handed && inbox.wait_for(1);
  stop = true;
  trickler.join();
  ::close(trickle);
  ::close(silent);
  ASSERT_TRUE(handed) << handed.error();
  EXPECT_TRUE(arrived);
}

TEST(SingleInstance, ASecondLaunchWaitsTenSecondsForTheAnswer) {
  // A running instance that is busy: it answers after three seconds.
  testing::TempDir dir;
  auto holder = claim_instance(dir.path(), kId);
  ASSERT_TRUE(holder && holder->server);
  auto socket_path = dir.path() / (std::string(kId) + ".sock");
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof(addr.sun_path) - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  std::thread busy([listener] {
    int conn = ::accept(listener, nullptr, nullptr);
    char buf[4096];
    while (::recv(conn, buf, sizeof buf, 0) > 0) {
    }
    std::this_thread::sleep_for(3s);
    (void)!::send(conn, "ok\n", 3, MSG_NOSIGNAL);
    ::close(conn);
  });
  auto handed = claim_or_hand_over(dir.path(), kId, HandOver{{"x"}, ""}, 1s);
  busy.join();
  ::close(listener);
  ASSERT_TRUE(handed) << handed.error();
  EXPECT_FALSE(handed->server);
}

// The running instance quits: it stops taking hand-overs at once and releases the
// lock when its process ends. A launch in between starts in its place.
TEST(SingleInstance, ALaunchDuringShutdownStartsOnceTheInstanceHasGone) {
  testing::TempDir dir;
  auto first = claim_instance(dir.path(), kId);
  ASSERT_TRUE(first && first->server);
  Inbox inbox;
  ASSERT_TRUE(first->server->start(inbox.taker()));
  first->server->stop();

  std::optional<Result<InstanceClaim, std::string>> launched;
  std::thread launch([&] { launched = claim_or_hand_over(dir.path(), kId, HandOver{{"x"}, ""}, 10s); });
  std::this_thread::sleep_for(500ms);
  first->server.reset();  // the process ends
  launch.join();
  ASSERT_TRUE(launched && *launched) << (launched ? launched->error() : "");
  ASSERT_TRUE((*launched)->server) << "the launch must become the instance";
  EXPECT_TRUE(inbox.received.empty()) << "an instance that is going took a hand-over";

  // And it serves the launches after it.
  ASSERT_TRUE((*launched)->server->start(inbox.taker()));
  auto next = claim_or_hand_over(dir.path(), kId, HandOver{{"y"}, ""}, 5s);
  ASSERT_TRUE(next) << next.error();
  EXPECT_FALSE(next->server);
  EXPECT_TRUE(inbox.wait_for(1));
}

// The launch ends only once the running instance's UI side has taken the
// hand-over; until then it waits, connected.
TEST(SingleInstance, AHandOverIsAnsweredOnlyOnceTheInstanceTookIt) {
  testing::TempDir dir;
  auto first = claim_instance(dir.path(), kId);
  ASSERT_TRUE(first && first->server);
  Inbox inbox;
  ASSERT_TRUE(first->server->start([&](HandOver h, HandOverAnswer answer) { inbox.hold(std::move(h), answer); }));

  std::atomic<bool> returned{false};
  std::optional<Result<InstanceClaim, std::string>> launched;
  std::thread launch([&] {
    launched = claim_or_hand_over(dir.path(), kId, HandOver{{"x"}, ""}, 10s);
    returned = true;
  });
  ASSERT_TRUE(inbox.wait_for(1)) << "the hand-over never reached the instance";
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(returned) << "the launch was answered before the instance took the hand-over";
  {
    std::lock_guard lock(inbox.mutex);
    inbox.unanswered.front().accept();
  }
  launch.join();
  ASSERT_TRUE(launched && *launched) << (launched ? launched->error() : "");
  EXPECT_FALSE((*launched)->server) << "the instance took the hand-over";
  EXPECT_EQ(inbox.received.size(), 1u) << "a taken hand-over is not sent again";
}

// A hand-over that reaches an instance already quitting: the instance says "try
// again" (or lets the answer go unanswered), and the launch never ends as if its
// hand-over had been taken; it claims the instance once the quitting one has gone.
TEST(SingleInstance, AHandOverWhileQuittingIsNotTakenAndTheLaunchStartsInstead) {
  struct Case {
    const char* name;
    std::function<void(HandOverAnswer&)> quitting_ui;
  };
  const Case cases[] = {
      {"answers try again", [](HandOverAnswer& answer) { answer.try_again(); }},
      {"drops the answer", [](HandOverAnswer&) {}},
      {"answers twice, try again first", [](HandOverAnswer& answer) {
         answer.try_again();
         answer.accept();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    auto first = claim_instance(dir.path(), kId);
    ASSERT_TRUE(first && first->server);
    std::atomic<int> offered{0};
    ASSERT_TRUE(first->server->start([&](HandOver, HandOverAnswer answer) {
      ++offered;
      c.quitting_ui(answer);
    }));

    std::atomic<bool> returned{false};
    std::optional<Result<InstanceClaim, std::string>> launched;
    std::thread launch([&] {
      launched = claim_or_hand_over(dir.path(), kId, HandOver{{"x"}, ""}, 10s);
      returned = true;
    });
    for (int i = 0; i < 200 && offered.load() < 2; ++i) std::this_thread::sleep_for(25ms);
    EXPECT_GE(offered.load(), 2) << "the launch did not try again after the instance's answer";
    EXPECT_FALSE(returned) << "the launch ended while the instance holding the lock never took its hand-over";
    first->server.reset();  // the quitting process ends
    launch.join();
    ASSERT_TRUE(launched && *launched) << (launched ? launched->error() : "");
    EXPECT_TRUE((*launched)->server) << "the launch must become the instance";
  }
}

// An answer given after the server stopped goes nowhere and harms nothing.
TEST(SingleInstance, AnAnswerAfterTheServerStoppedIsDropped) {
  testing::TempDir dir;
  auto first = claim_instance(dir.path(), kId);
  ASSERT_TRUE(first && first->server);
  Inbox inbox;
  ASSERT_TRUE(first->server->start([&](HandOver h, HandOverAnswer answer) { inbox.hold(std::move(h), answer); }));
  std::optional<Result<InstanceClaim, std::string>> launched;
  std::thread launch([&] { launched = claim_or_hand_over(dir.path(), kId, HandOver{{"x"}, ""}, 10s); });
  ASSERT_TRUE(inbox.wait_for(1));
  first->server->stop();
  {
    std::lock_guard lock(inbox.mutex);
    inbox.unanswered.front().accept();  // too late: the connection was closed unanswered
  }
  first->server.reset();
  launch.join();
  ASSERT_TRUE(launched && *launched) << (launched ? launched->error() : "");
  EXPECT_TRUE((*launched)->server) << "a launch closed unanswered tries again and starts";
}

// An instance that stops while it reads a hand-over closes the connection without
// the acknowledgement; the launch tries again instead of giving up.
TEST(SingleInstance, AHandOverClosedUnansweredIsTriedAgain) {
  testing::TempDir dir;
  auto holder = claim_instance(dir.path(), kId);
  ASSERT_TRUE(holder && holder->server);
  auto socket_path = dir.path() / (std::string(kId) + ".sock");
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof(addr.sun_path) - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  std::atomic<int> connections{0};
  std::thread server([&] {
    for (int i = 0; i < 2; ++i) {
      // A launch that gave up after the first connection never comes back.
      pollfd ready{listener, POLLIN, 0};
      if (::poll(&ready, 1, 10000) != 1) return;
      int conn = ::accept(listener, nullptr, nullptr);
      ++connections;
      char buf[4096];
      while (::recv(conn, buf, sizeof buf, 0) > 0) {
      }
      if (i == 1) (void)!::send(conn, "ok\n", 3, MSG_NOSIGNAL);
      ::close(conn);
    }
  });
  auto handed = claim_or_hand_over(dir.path(), kId, HandOver{{"x"}, ""}, 5s);
  server.join();
  ::close(listener);
  ASSERT_TRUE(handed) << handed.error();
  EXPECT_FALSE(handed->server);
  EXPECT_EQ(connections.load(), 2);
}

// A stand-in for the instance's UI thread: it takes hand-overs one after another,
// in the order they came, and can be held busy. Taking one brings the window
// forward, which here records the hand-over's arguments.
class BusyUi {
 public:
  BusyUi() : thread_([this] { run(); }) {}
  ~BusyUi() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
      ending_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  InstanceServer::OnHandOver on_hand_over() {
    return [this](HandOver h, HandOverAnswer answer) {
      std::lock_guard lock(mutex_);
      queue_.emplace_back(std::move(h), std::move(answer));
      cv_.notify_all();
    };
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    cv_.notify_all();
  }
  // Waits until `n` hand-overs have been taken, acted on or not.
  bool wait_taken(std::size_t n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 30s, [&] { return taken_ >= n; });
  }
  std::vector<std::vector<std::string>> acted_on() {
    std::lock_guard lock(mutex_);
    return acted_;
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      cv_.wait(lock, [&] { return ending_ || (!held_ && !queue_.empty()); });
      if (queue_.empty()) return;
      auto [hand_over, answer] = std::move(queue_.front());
      queue_.erase(queue_.begin());
      lock.unlock();
      answer.act_in_time([&] {
        std::lock_guard acting(mutex_);
        acted_.push_back(hand_over.args);
        return true;
      });
      lock.lock();
      ++taken_;
      cv_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  bool held_ = true;
  bool ending_ = false;
  std::vector<std::pair<HandOver, HandOverAnswer>> queue_;
  std::size_t taken_ = 0;
  std::vector<std::vector<std::string>> acted_;
  std::thread thread_;
};

// A launch's own exchange, done by hand to see the answer: the hand-over, then
// everything the instance says until it closes.
std::string hand_over_by_hand(const std::filesystem::path& socket, const HandOver& hand_over) {
  int fd = connect_to(socket);
  const std::string message = encode_hand_over(hand_over);
  EXPECT_EQ(::send(fd, message.data(), message.size(), MSG_NOSIGNAL), static_cast<ssize_t>(message.size()));
  ::shutdown(fd, SHUT_WR);
  std::string reply;
  pollfd ready{fd, POLLIN, 0};
  char buf[64];
  while (::poll(&ready, 1, 30000) == 1) {
    const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
    if (got <= 0) break;
    reply.append(buf, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return reply;
}

// The UI thread is busy past a hand-over's time: that launch is answered "try
// again" when its time runs out, the UI does not act on it once free, and the
// launch's next try is the one acted on, once.
TEST(SingleInstance, AHandOverTakenAfterItsTimeIsAnsweredTryAgainAndNotActedOn) {
  testing::TempDir dir;
  auto first = claim_instance(dir.path(), kId);
  ASSERT_TRUE(first && first->server);
  BusyUi ui;
  ASSERT_TRUE(first->server->start(ui.on_hand_over(), 500ms));

  EXPECT_EQ(hand_over_by_hand(first->server->socket_path(), HandOver{{"late"}, ""}), "again\n");
  ui.release();
  ASSERT_TRUE(ui.wait_taken(1));
  EXPECT_TRUE(ui.acted_on().empty()) << "a hand-over taken after its time was acted on";

  auto retried = claim_or_hand_over(dir.path(), kId, HandOver{{"retry"}, ""}, 30s);
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_FALSE(retried->server) << "the instance took the retry";
  EXPECT_EQ(ui.acted_on(), (std::vector<std::vector<std::string>>{{"retry"}}));
}

TEST(SingleInstance, LongArgumentListsStillHandOver) {
  // Twelve arguments of the longest length Linux allows one argument (128 KiB).
  testing::TempDir dir;
  auto first = claim_instance(dir.path(), kId);
  ASSERT_TRUE(first && first->server);
  Inbox inbox;
  ASSERT_TRUE(first->server->start(inbox.taker()));
  const HandOver sent{std::vector<std::string>(12, std::string(128 * 1024 - 1, 'x')), "/"};
  auto handed = claim_or_hand_over(dir.path(), kId, sent, 5s);
  ASSERT_TRUE(handed) << handed.error();
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.received[0].args.size(), 12u);
}

TEST(SingleInstance, SocketIsPrivateToTheUser) {
  testing::TempDir dir;
  auto first = claim_instance(dir.path(), kId);
  ASSERT_TRUE(first && first->server);
  ASSERT_TRUE(first->server->start([](HandOver, HandOverAnswer) {}));
  struct stat st {};
  ASSERT_EQ(::stat(first->server->socket_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST(SingleInstance, EndedInstanceReleasesLockAndSocket) {
  testing::TempDir dir;
  std::filesystem::path socket;
  {
    auto first = claim_instance(dir.path(), kId);
    ASSERT_TRUE(first && first->server);
    ASSERT_TRUE(first->server->start([](HandOver, HandOverAnswer) {}));
    socket = first->server->socket_path();
  }
  EXPECT_FALSE(std::filesystem::exists(socket));
  auto again = claim_instance(dir.path(), kId);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->server) << "the lock must be free once the first instance is gone";
}

TEST(SingleInstance, StaleSocketFileDoesNotBlockTheNextFirstInstance) {
  testing::TempDir dir;
  // A socket file left by a process that died without cleaning up.
  std::ofstream(dir.path() / "app.lomarin.desktop.sock") << "";
  auto first = claim_instance(dir.path(), kId);
  ASSERT_TRUE(first && first->server);
  Inbox inbox;
  ASSERT_TRUE(first->server->start(inbox.taker()));
  ASSERT_TRUE(claim_or_hand_over(dir.path(), kId, HandOver{{"x"}, ""}, 5s));
  EXPECT_TRUE(inbox.wait_for(1));
}

TEST(SingleInstance, HandOverWithoutAListenerGivesUp) {
  testing::TempDir dir;
  auto first = claim_instance(dir.path(), kId);  // holds the lock, never listens
  ASSERT_TRUE(first && first->server);
  auto handed = claim_or_hand_over(dir.path(), kId, HandOver{{"x"}, ""}, 200ms);
  ASSERT_FALSE(handed);
  EXPECT_NE(handed.error().find("cannot reach"), std::string::npos);
}

TEST(SingleInstance, MalformedHandOversAreIgnored) {
  EXPECT_FALSE(decode_hand_over("not json"));
  EXPECT_FALSE(decode_hand_over("{\"args\":\"x\"}"));
  EXPECT_FALSE(decode_hand_over("{\"args\":[1]}"));
  EXPECT_FALSE(decode_hand_over("{\"args\":[],\"args\":[]}"));
  auto ok = decode_hand_over(encode_hand_over(HandOver{{"a", "b c"}, "/w"}));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->args, (std::vector<std::string>{"a", "b c"}));
  EXPECT_EQ(ok->cwd, "/w");
}

TEST(SingleInstance, FolderIsTheRuntimeDirOrAPrivateFallback) {
  testing::TempDir runtime;
  {
    testing::ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
    auto dir = instance_dir();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, runtime.path());
  }
  testing::TempDir tmp;
  testing::ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
  testing::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  auto dir = instance_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(dir->parent_path(), tmp.path());
  struct stat st {};
  ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A fallback folder someone else could write to is not used: the private folder
  // under the user's cache folder is, and without a cache folder there is none.
  ASSERT_EQ(::chmod(dir->c_str(), 0777), 0);
  testing::TempDir cache;
  {
    testing::ScopedEnv cache_home("XDG_CACHE_HOME", cache.path().string());
    auto own = instance_dir();
    ASSERT_TRUE(own) << own.error();
    EXPECT_EQ(*own, cache.path() / kId);
  }
  testing::ScopedEnv no_cache("XDG_CACHE_HOME", std::nullopt);
  testing::ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_FALSE(instance_dir());
}

// Without XDG_RUNTIME_DIR, another user may create the temporary folder's name for
// this user first. Every launch then meets the same private folder under the cache
// folder, so the single-instance check still holds between them.
TEST(SingleInstance, AnotherUsersFolderInTheTemporaryFolderFallsBackToTheCache) {
  testing::TempDir tmp;
  testing::TempDir cache;
  testing::ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
  testing::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  testing::ScopedEnv cache_home("XDG_CACHE_HOME", cache.path().string());
  const auto planted = tmp.path() / ("app.lomarin.desktop-" + std::to_string(::getuid()));
  ASSERT_EQ(::mkdir(planted.c_str(), 0700), 0);
  const uid_t other = ::getuid() == 65534 ? 65533 : 65534;
  if (::chown(planted.c_str(), other, other) != 0) GTEST_SKIP() << "cannot give a folder to another user here";

  auto dir = instance_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, cache.path() / kId);
  struct stat st {};
  ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());

  // Two launches there: the first is the instance, the second hands over to it.
  auto first = claim_instance(*dir, kId);
  ASSERT_TRUE(first && first->server);
  Inbox inbox;
  ASSERT_TRUE(first->server->start(inbox.taker()));
  auto again = instance_dir();
  ASSERT_TRUE(again) << again.error();
  auto second = claim_or_hand_over(*again, kId, HandOver{{"x"}, ""}, 5s);
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->server);
  EXPECT_TRUE(inbox.wait_for(1));
}

TEST(PrivateRuntimeDir, TheRuntimeDirOrTheCacheNeverTheTemporaryFolder) {
  testing::TempDir runtime;
  testing::TempDir cache;
  testing::TempDir elsewhere;
  testing::ScopedEnv cache_home("XDG_CACHE_HOME", cache.path().string());
  testing::ScopedEnv tmpdir("TMPDIR", "/nonexistent/lomarin-tmp");
  {
    testing::ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
    auto dir = private_runtime_dir();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, runtime.path() / kId);
  }
  testing::ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
  auto dir = private_runtime_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, cache.path() / kId);
  struct stat st {};
  ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Our own folder left open by an earlier version is closed again.
  ASSERT_EQ(::chmod(dir->c_str(), 0755), 0);
  ASSERT_TRUE(private_runtime_dir());
  ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A link at its name (to a folder someone else may use) is refused.
  std::filesystem::remove(*dir);
  std::filesystem::create_directory_symlink(elsewhere.path(), *dir);
  EXPECT_FALSE(private_runtime_dir());
}

}  // namespace
}  // namespace lomarin::platform
