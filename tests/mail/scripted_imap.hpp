// An IMAP server in memory for tests of the protocol engine: it reads the
// client's command lines and answers with recorded server text.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/imap_reader.hpp"
#include "mail/imap_transport.hpp"

namespace lomarin::testing {

class ScriptedImap : public mail::ImapTransport {
 public:
  // Given the tag and the command (the tag is empty for a line sent after a
  // continuation request), returns the server's answer; "<close>" anywhere in
  // it closes the connection at that point.
  using Handler = std::function<std::string(const std::string& tag, const std::string& command)>;

  ScriptedImap(std::string greeting, Handler handler) : pending_(std::move(greeting)), handler_(std::move(handler)) {}

  Result<std::size_t, mail::TransportFailure> read_some(char* buffer, std::size_t size,
                                                        std::chrono::steady_clock::time_point) override {
    if (pending_.empty()) return fail(closed_ ? mail::TransportFailure::Closed : mail::TransportFailure::Io);
    std::size_t n = std::min({size, pending_.size(), chunk});
    pending_.copy(buffer, n);
    pending_.erase(0, n);
    return n;
  }

  Result<void, mail::TransportFailure> write_all(std::string_view bytes,
                                                 std::chrono::steady_clock::time_point) override {
    if (closed_) return fail(mail::TransportFailure::Closed);
    written_.append(bytes);
    std::size_t nl;
    while ((nl = written_.find("\r\n")) != std::string::npos) {
      std::string line = written_.substr(0, nl);
      written_.erase(0, nl + 2);
      std::string tag, command = line;
      if (!awaiting_continuation) {
        auto sp = line.find(' ');
        tag = line.substr(0, sp);
        command = sp == std::string::npos ? "" : line.substr(sp + 1);
      }
      commands.push_back(command);
      std::string answer = handler_(tag, command);
      awaiting_continuation = !answer.empty() && answer[0] == '+';
      auto close = answer.find("<close>");
      if (close != std::string::npos) {
        answer.resize(close);
        closed_ = true;
      }
      pending_ += answer;
    }
    return {};
  }

  std::vector<std::string> commands;
  bool awaiting_continuation = false;
  std::size_t chunk = 1u << 20;

 private:
  std::string pending_;
  Handler handler_;
  std::string written_;
  bool closed_ = false;
};

// A small INBOX behind ScriptedImap: one password, a UIDVALIDITY, messages by UID.
struct FakeMailbox {
  std::string user = "alice@example.org";
  std::string password = "secret";
  std::optional<std::uint32_t> uid_validity = 7;
  std::map<std::uint32_t, std::string> messages;  // UID -> header block
  // The SEARCH answer; none: every UID of `messages` the key selects.
  std::optional<std::string> search_answer;
  bool refuse_examine = false;

  std::string answer(const std::string& tag, const std::string& command);
};

// Options whose connector hands out `transport` once (later connects fail).
mail::ImapOptions scripted_options(std::shared_ptr<ScriptedImap> transport);

}  // namespace lomarin::testing
