/*
 * Runs a private Dovecot IMAP server for tests. The constructor creates run, state and home
 * directories in a temporary directory, writes a passwd-file and a TLS-only configuration, forks
 * dovecot in the foreground and polls the loopback port until it accepts or the child dies. Setup
 * failures are never thrown; they are stored in error_, so callers check error() before using the
 * server. add_message writes Maildir files into the same home tree that the configuration names.
 * doveadm runs the admin tool against that configuration, and the destructor stops the child only
 * when a live pid remains.
 */
#include "dovecot_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

namespace lomarin::testing {
namespace {

namespace fs = std::filesystem;

// Binding port 0 on loopback lets the kernel pick an unused port. getsockname reads that port
// back, and the socket is closed so dovecot can bind the number itself.
std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Makes one connect attempt on loopback. It returns true once anything accepts on the port, which
// makes it the readiness probe while dovecot starts.
bool accepts(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Builds one passwd-file line: the name, the password tagged as plain text, five empty fields,
// then the extra fields. The password is written exactly as given, so the test password with
// blanks, quotes and a backslash goes in unchanged.
std::string passwd_line(const DovecotUser& u) {
  return u.name + ":{PLAIN}" + u.password + "::::::" + u.extra + "\n";
}

}  // namespace

// Both binaries must be executable by the current user; when they are not, the constructor records
// an error and the tests skip.
bool DovecotServer::available() { return ::access("/usr/sbin/dovecot", X_OK) == 0 && ::access("/usr/bin/doveadm", X_OK) == 0; }

// pki_ is built from dir_ in the initializer list. This works only because dir_ is declared before
// pki_, so the directory exists first.
DovecotServer::DovecotServer(std::vector<DovecotUser> users) : pki_(make_test_pki(dir_.path())) {
  if (!available()) {
    error_ = "dovecot is not installed (tools/install-deps.sh)";
    // Returning here leaves pid_ at -1, so the destructor signals nothing.
    return;
  }
  const fs::path d = dir_.path();
  for (const char* sub : {"run", "state", "home"}) fs::create_directories(d / sub);
  // The mail processes may not run as root: as root, mail belongs to "nobody".
  std::string run_as;
  if (::geteuid() == 0) {
    mail_uid_ = 65534;
    mail_gid_ = 65534;
  } else {
    // As an ordinary user, mail uses the caller's own ids, and dovecot's internal and login users
    // are set to the caller's name.
    mail_uid_ = ::getuid();
    mail_gid_ = ::getgid();
    if (const passwd* pw = ::getpwuid(mail_uid_)) {
      run_as = std::string("default_internal_user = ") + pw->pw_name + "\ndefault_login_user = " + pw->pw_name + "\n";
    }
  }
  // 0755 lets mail processes running as a different user (nobody under root) traverse and read
  // these directories.
  for (const auto& p : {d, d / "run", d / "state", d / "home"}) ::chmod(p.c_str(), 0755);
  // Only a failure under root is recorded. As an ordinary user the chown targets the caller's own
  // ids.
  if (::chown((d / "home").c_str(), mail_uid_, mail_gid_) != 0 && ::geteuid() == 0) error_ = "cannot chown home";

  // The lambda joins every user's line. The temporary ofstream flushes and closes at the end of
  // the statement, before dovecot is forked.
  std::ofstream(d / "passwd") << [&] {
    std::string all;
    for (const auto& u : users) all += passwd_line(u);
    return all;
  }();
  ::chmod((d / "passwd").c_str(), 0644);

  port_ = free_port();
  const std::string p = d.string();
  std::ofstream(d / "dovecot.conf")
      << "base_dir = " << p << "/run\n"
      << "state_dir = " << p << "/state\n"
      << "log_path = " << p << "/dovecot.log\n"
      << run_as << "protocols = imap\n"
      << "listen = 127.0.0.1, 127.0.0.2\n"
      << "ssl = required\n"
      << "ssl_cert = <" << pki_.loopback.cert.string() << "\n"
      << "ssl_key = <" << pki_.loopback.key.string() << "\n"
      << "ssl_min_protocol = TLSv1.2\n"
      << "local 127.0.0.2 {\n  ssl_cert = <" << pki_.wrong_name.cert.string() << "\n  ssl_key = <"
      << pki_.wrong_name.key.string() << "\n}\n"
      << "auth_mechanisms = plain login xoauth2\n"
      << "auth_failure_delay = 0\n"
      << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " << p << "/passwd\n}\n"
      << "userdb {\n  driver = passwd-file\n  args = username_format=%u " << p << "/passwd\n"
      << "  default_fields = uid=" << mail_uid_ << " gid=" << mail_gid_ << " home=" << p << "/home/%u\n}\n"
      << "mail_location = maildir:~/Maildir\n"
      << "service imap-login {\n  inet_listener imap {\n    port = 0\n  }\n  inet_listener imaps {\n    port = "
      << port_ << "\n    ssl = yes\n  }\n}\n"
      << "service stats {\n  unix_listener stats-reader {\n    mode = 0666\n  }\n"
      << "  unix_listener stats-writer {\n    mode = 0666\n  }\n}\n";

  pid_ = ::fork();
  // In the child, stdout truncates foreground.log and stderr appends to it, so both streams share
  // the file. -F keeps the dovecot master in the foreground, making pid_ the master itself; 127
  // marks a failed exec.
  if (pid_ == 0) {
    const std::string conf = p + "/dovecot.conf";
    const std::string out = p + "/foreground.log";
    std::freopen(out.c_str(), "w", stdout);
    std::freopen(out.c_str(), "a", stderr);
    ::execl("/usr/sbin/dovecot", "dovecot", "-F", "-c", conf.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Polls every 20 ms for up to 15 seconds.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!accepts(port_)) {
    int status = 0;
    // If the child has already exited, its log becomes the error. pid_ is cleared so the
    // destructor never signals a reaped pid.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      std::ifstream log(d / "foreground.log");
      error_ = "dovecot stopped: " + std::string(std::istreambuf_iterator<char>(log), {});
      return;
    }
    // On timeout pid_ stays set, so the destructor still terminates the child.
    if (std::chrono::steady_clock::now() > until) {
      error_ = "dovecot did not start listening";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// SIGTERM followed by a blocking wait ensures dovecot has exited before the members, including the
// temporary directory, are destroyed.
DovecotServer::~DovecotServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

void DovecotServer::add_message(const std::string& user, const std::string& bytes) {
  const fs::path home = dir_.path() / "home" / user;
  const fs::path maildir = home / "Maildir";
  // Creates the Maildir tree on demand and hands each level to the mail ids so dovecot's processes
  // can write to it. The chown results are ignored.
  for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(maildir / sub);
  for (const auto& p : {home, maildir, maildir / "cur", maildir / "new", maildir / "tmp"}) {
    (void)::chown(p.c_str(), mail_uid_, mail_gid_);
  }
  // Names sort in the order of adding, so UIDs follow it.
  char name[64];
  // The counter feeds both the ten-digit zero-padded part and the M part. Names from one server
  // therefore sort as they were added, for example counter 0 before counter 1.
  std::snprintf(name, sizeof name, "%010lu.M%luP%d.test", 1700000000ul + counter_, counter_, static_cast<int>(::getpid()));
  ++counter_;
  const fs::path file = maildir / "new" / name;
  std::ofstream(file, std::ios::binary) << bytes;
  (void)::chown(file.c_str(), mail_uid_, mail_gid_);
}

std::string DovecotServer::doveadm(const std::string& args) const {
  // Arguments are pasted into the shell command as given, and stderr is merged into the result. If
  // popen fails the output is empty, and the exit status is discarded.
  const std::string cmd = "/usr/bin/doveadm -c " + (dir_.path() / "dovecot.conf").string() + " " + args + " 2>&1";
  std::string out;
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) out.append(buf.data(), n);
    ::pclose(f);
  }
  return out;
}

}  // namespace lomarin::testing
