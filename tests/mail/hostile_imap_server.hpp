// An IMAP server of our own on loopback (TLS) that misbehaves in one chosen way,
// to show that the header reader ends every such session with its error, within
// its bounds.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/http_test_server.hpp"

namespace lomarin::testing {

enum class Hostile {
  Trickle,        // every byte alone, slowly, and never an end
  EndlessLine,    // a FETCH answer line that never ends
  HugeLiteral,    // a FETCH literal far larger than any header block
  NoUidValidity,  // EXAMINE without UIDVALIDITY
  ByeAfterLogin,  // LOGIN accepted, then BYE and the connection closed
  CloseAtLogin,   // the connection closed instead of answering LOGIN
  MaxUid,         // the one message has UID 4294967295
  SearchFlood,    // a SEARCH answer with millions of UIDs
  BigHeaders,     // `messages` messages whose header blocks are each just under 1 MiB
  SmallHeaders,   // `messages` messages with small header blocks (what BigHeaders is measured against)
  WrongName,      // a certificate for another name
};

class HostileImapServer {
 public:
  HostileImapServer(Hostile mode, const TestPki& pki, std::uint32_t messages = 1);
  ~HostileImapServer();
  HostileImapServer(const HostileImapServer&) = delete;
  HostileImapServer& operator=(const HostileImapServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::vector<std::string> commands() const;

 private:
  void serve();
  void session(int fd);

  Hostile mode_;
  TestPki pki_;
  std::uint32_t messages_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> commands_;
  std::thread thread_;
};

}  // namespace lomarin::testing
