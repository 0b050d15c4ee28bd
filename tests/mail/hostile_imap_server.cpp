/*
 * Runs a TLS IMAP server on a loopback port chosen by the kernel that handles one connection at a
 * time and misbehaves in the single way its mode selects. The constructor binds the listener and
 * starts a thread in serve, which polls for connections and hands each accepted socket to session.
 * Session does the TLS handshake, then reads tagged command lines through Conn and sends canned
 * answers that depend on the mode. Every command received is appended to commands_ under mutex_,
 * so the test thread can copy them through commands() while a session runs. The destructor sets
 * stop_, which ends the accept loop and any Conn::send between writes, and joins the thread before
 * closing the listener.
 */
#include "hostile_imap_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <openssl/ssl.h>

namespace lomarin::testing {
namespace {

// The EndlessLine and HugeLiteral floods stop at this cap: 1024 chunks of 64 KiB.
constexpr std::size_t kStreamCap = 64u << 20;  // no stream goes on past this

class Conn {
 public:
  // Holds references only; the SSL object and the stop flag belong to the session and the server,
  // and both must outlive the Conn.
  Conn(SSL* ssl, std::atomic<bool>& stop) : ssl_(ssl), stop_(stop) {}
  // SSL_write_ex may write fewer bytes than asked, so this loops until all are out. It checks
  // stop_ before each write, so a destructor can cut a long flood short. It returns false on the
  // first failed write.
  bool send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      if (stop_) return false;
      std::size_t n = 0;
      if (SSL_write_ex(ssl_, bytes.data() + done, bytes.size() - done, &n) != 1) return false;
      done += n;
    }
    return true;
  }
  // Sends one byte per write with a 5 ms pause, so "* OK ready\r\n" (12 bytes) takes about 60 ms
  // and a line never arrives at once.
  bool trickle(const std::string& bytes) {
    for (char c : bytes) {
      if (!send(std::string(1, c))) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // Reads one byte per SSL_read_ex call and strips a CR that comes just before the LF. It returns
  // false on any read failure or close, leaving a partial line in `line`.
  bool read_line(std::string& line) {
    line.clear();
    char c;
    for (;;) {
      std::size_t n = 0;
      if (SSL_read_ex(ssl_, &c, 1, &n) != 1) return false;
      if (c == '\n') {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
      }
      line.push_back(c);
    }
  }

 private:
  SSL* ssl_;
  std::atomic<bool>& stop_;
};

std::string header_block() { return "From: Shop <hi@shop.example>\r\nSubject: Welcome to Shop\r\n\r\n"; }

// A header block just under the reader's 1 MiB literal cap: a header of 256 KiB
// that nobody reads, a From header with a display name, and a Subject folded over
// some 9,000 lines of plain and encoded words. (A From value that long is no
// sender at all: the header summary's own tests cover it.)
std::string big_header_block() {
  std::string h = "X-Comment: " + std::string(256 * 1024, 'n') + "\r\n";
  h += "From: \"Shop\" <hi@shop.example>\r\n";
  h += "Date: Tue, 01 Jul 2025 10:00:00 +0200\r\n";
  h += "Subject: Welcome to Shop";
  const std::string line = "\r\n =?UTF-8?Q?Passwort_zur=C3=BCcksetzen?= and more plain words to fill it up";
  while (h.size() + line.size() + 4 <= (1u << 20)) h += line;
  // These four bytes are what the loop's "+ 4" keeps room for, so the whole block stays at or
  // under 1u << 20 bytes.
  return h + "\r\n\r\n";
}

// The UIDs of a "UID FETCH a,b,c (...)" command.
std::vector<std::string> fetch_set(const std::string& command) {
  std::vector<std::string> out;
  // Skips "UID FETCH ": the first space at or after index 4 follows "FETCH". For "UID FETCH 1,2
  // (UID RFC822.HEADER)", start is 10 and set is "1,2".
  const std::size_t start = command.find(' ', 4) + 1;
  const std::string set = command.substr(start, command.find(' ', start) - start);
  // Using <= also emits the last item after the final comma. For "1,2", "1" is pushed (i becomes
  // 2), then "2" (i becomes 4). An empty set yields one empty string.
  for (std::size_t i = 0; i <= set.size();) {
    const std::size_t comma = std::min(set.find(',', i), set.size());
    out.push_back(set.substr(i, comma - i));
    i = comma + 1;
  }
  return out;
}

}  // namespace

HostileImapServer::HostileImapServer(Hostile mode, const TestPki& pki, std::uint32_t messages)
    : mode_(mode), pki_(pki), messages_(messages) {
  // sin_port stays zero from a{}, so bind picks a free port, and getsockname reads it back into
  // port_ before the thread starts.
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listener_, 8);
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  // Started last, so serve sees every member already set up.
  thread_ = std::thread([this] { serve(); });
}

HostileImapServer::~HostileImapServer() {
  // Setting the flag before shutting the listener down lets serve leave its poll loop within one
  // 50 ms timeout. The join comes before close so the thread never uses a closed descriptor.
  stop_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  thread_.join();
  ::close(listener_);
}

std::vector<std::string> HostileImapServer::commands() const {
  // Sessions append from the server thread, so the copy is taken under the same lock.
  std::lock_guard lock(mutex_);
  return commands_;
}

void HostileImapServer::serve() {
  // Writes to a client that has gone must not end the test program.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  // The signal mask is per thread, so SIGPIPE is blocked only on this server thread.
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    // The 50 ms timeout is what lets the loop notice stop_ when no client connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Sessions run on this thread one after another, so a second client waits until the first
    // session ends.
    session(fd);
    ::close(fd);
  }
}

void HostileImapServer::session(int fd) {
  // Each connection builds its own context. WrongName serves the certificate made for another
  // name, and the other modes serve the loopback one.
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  const TlsFiles& files = mode_ == Hostile::WrongName ? pki_.wrong_name : pki_.loopback;
  SSL_CTX_use_certificate_chain_file(ctx, files.cert.c_str());
  SSL_CTX_use_PrivateKey_file(ctx, files.key.c_str(), SSL_FILETYPE_PEM);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    Conn c(ssl, stop_);
    if (mode_ == Hostile::Trickle) {
      c.trickle("* OK ready\r\n");
      // Trickle never reads a command. It sends greetings slowly until a write fails, because the
      // client hung up or stop_ was set.
      while (c.trickle("* OK still here\r\n")) {
      }
    } else if (c.send("* OK ready\r\n")) {
      std::string line;
      while (c.read_line(line)) {
        const auto sp = line.find(' ');
        // "A1 LOGIN u p" gives tag "A1" and cmd "LOGIN u p". A line without a space becomes the
        // whole tag, and cmd is empty.
        const std::string tag = line.substr(0, sp);
        const std::string cmd = sp == std::string::npos ? "" : line.substr(sp + 1);
        {
          std::lock_guard lock(mutex_);
          // Every line is recorded before it is answered, including those that then end the
          // session or get BAD.
          commands_.push_back(cmd);
        }
        bool go_on = true;
        // rfind(x, 0) == 0 is a prefix test.
        if (cmd.rfind("LOGIN", 0) == 0) {
          // Leaving here sends nothing; the socket is closed after SSL_free once control returns
          // to serve.
          if (mode_ == Hostile::CloseAtLogin) break;
          if (mode_ == Hostile::ByeAfterLogin) {
            c.send(tag + " OK in\r\n* BYE shutting down\r\n");
            break;
          }
          go_on = c.send(tag + " OK in\r\n");
        } else if (cmd.rfind("EXAMINE", 0) == 0) {
          std::string out = "* 1 EXISTS\r\n";
          if (mode_ != Hostile::NoUidValidity) out += "* OK [UIDVALIDITY 42] ok\r\n";
          go_on = c.send(out + tag + " OK [READ-ONLY] done\r\n");
        } else if (cmd.rfind("UID SEARCH", 0) == 0) {
          if (mode_ == Hostile::SearchFlood) {
            go_on = c.send("* SEARCH");
            std::string chunk;
            // Three million UIDs stream in chunks of just over 60000 bytes, with no line end until
            // the tagged reply.
            for (std::uint32_t n = 1; go_on && n <= 3'000'000; ++n) {
              chunk += " " + std::to_string(n);
              if (chunk.size() > 60000) {
                go_on = c.send(chunk);
                chunk.clear();
              }
            }
            go_on = go_on && c.send(chunk + "\r\n" + tag + " OK done\r\n");
          } else if (mode_ == Hostile::BigHeaders || mode_ == Hostile::SmallHeaders) {
            std::string out = "* SEARCH";
            // The SEARCH answer lists UIDs 1 through messages_.
            for (std::uint32_t n = 1; n <= messages_; ++n) out += " " + std::to_string(n);
            go_on = c.send(out + "\r\n" + tag + " OK done\r\n");
          } else if (mode_ == Hostile::MaxUid) {
            go_on = c.send("* SEARCH 4294967295\r\n" + tag + " OK done\r\n");
          } else {
            go_on = c.send("* SEARCH 1\r\n" + tag + " OK done\r\n");
          }
        } else if (cmd.rfind("UID FETCH", 0) == 0) {
          if (mode_ == Hostile::EndlessLine || mode_ == Hostile::HugeLiteral) {
            // EndlessLine opens a FETCH line and never ends it. HugeLiteral announces a literal of
            // 50,000,000 bytes. Both then stream 'x' filler until kStreamCap is reached or a send
            // fails.
            go_on = c.send(mode_ == Hostile::EndlessLine ? "* 1 FETCH (UID 1 X " : "* 1 FETCH (UID 1 RFC822.HEADER {50000000}\r\n");
            const std::string filler(65536, 'x');
            for (std::size_t sent = 0; go_on && sent < kStreamCap; sent += filler.size()) go_on = c.send(filler);
          } else if (mode_ == Hostile::BigHeaders || mode_ == Hostile::SmallHeaders) {
            // One answer at a time, so that the server itself holds one block.
            static const std::string big_block = big_header_block();
            const std::string small_block = header_block();
            const std::string& big = mode_ == Hostile::BigHeaders ? big_block : small_block;
            std::uint32_t seq = 0;
            for (const std::string& uid : fetch_set(cmd)) {
              if (!go_on) break;
              // seq counts 1, 2, ... in answer order whatever the UIDs are, and the literal length
              // is the block's exact size. The loop stops at the first failed send.
              go_on = c.send("* " + std::to_string(++seq) + " FETCH (UID " + uid + " RFC822.HEADER {" +
                             std::to_string(big.size()) + "}\r\n") &&
                      c.send(big) && c.send(")\r\n");
            }
            go_on = go_on && c.send(tag + " OK done\r\n");
          } else {
            // Every other mode answers with one small header block, under UID 4294967295 for
            // MaxUid and under UID 1 otherwise.
            const std::string uid = mode_ == Hostile::MaxUid ? "4294967295" : "1";
            const std::string h = header_block();
            go_on = c.send("* 1 FETCH (UID " + uid + " RFC822.HEADER {" + std::to_string(h.size()) + "}\r\n" + h +
                           ")\r\n" + tag + " OK done\r\n");
          }
        } else if (cmd == "LOGOUT") {
          c.send("* BYE bye\r\n" + tag + " OK done\r\n");
          break;
        } else {
          go_on = c.send(tag + " BAD what\r\n");
        }
        if (!go_on) break;
      }
    }
  }
  // Reached after every ending, including a failed handshake.
  SSL_free(ssl);
  SSL_CTX_free(ctx);
}

}  // namespace lomarin::testing
