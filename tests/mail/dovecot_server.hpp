// A Dovecot IMAP server on loopback for tests and benchmarks: TLS only, with a
// certificate authority made for the run, a passwd-file of test users, and Maildir
// folders in a temporary directory. Started on a port the system picks and
// stopped when the object goes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/http_test_server.hpp"
#include "support/temp_home.hpp"

namespace lomarin::testing {

struct DovecotUser {
  std::string name;
  std::string password;  // also the accepted XOAUTH2 token
  std::string extra;     // further passwd-file fields, such as "userdb_mail=..."
};

class DovecotServer {
 public:
  explicit DovecotServer(std::vector<DovecotUser> users);
  ~DovecotServer();
  DovecotServer(const DovecotServer&) = delete;
  DovecotServer& operator=(const DovecotServer&) = delete;

  static bool available();
  // Empty when the server runs; else what went wrong.
  const std::string& error() const { return error_; }
  std::uint16_t port() const { return port_; }
  // The certificate authority that signed the server's certificates.
  std::filesystem::path ca_cert() const { return pki_.ca_cert; }

  // Puts a message into the user's INBOX as a Maildir file (fast, for many).
  void add_message(const std::string& user, const std::string& bytes);
  // Runs doveadm with this server's configuration; its standard output.
  std::string doveadm(const std::string& args) const;

 private:
  TempDir dir_;
  TestPki pki_;
  std::string error_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  uid_t mail_uid_ = 0;
  gid_t mail_gid_ = 0;
  unsigned long counter_ = 0;
};

}  // namespace lomarin::testing
