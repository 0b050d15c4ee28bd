#include "scripted_imap.hpp"

#include <sstream>

#include "core/app_error.hpp"
#include "mail/imap_client.hpp"
#include "mail/mail_errors.hpp"

namespace lomarin::testing {
namespace {

class SharedTransport : public mail::ImapTransport {
 public:
  explicit SharedTransport(std::shared_ptr<ScriptedImap> inner) : inner_(std::move(inner)) {}
  Result<std::size_t, mail::TransportFailure> read_some(char* b, std::size_t n,
                                                        std::chrono::steady_clock::time_point d) override {
    return inner_->read_some(b, n, d);
  }
  Result<void, mail::TransportFailure> write_all(std::string_view bytes,
                                                 std::chrono::steady_clock::time_point d) override {
    return inner_->write_all(bytes, d);
  }

 private:
  std::shared_ptr<ScriptedImap> inner_;
};

std::vector<std::uint32_t> parse_set(const std::string& set) {
  std::vector<std::uint32_t> out;
  std::stringstream ss(set);
  std::string item;
  while (std::getline(ss, item, ',')) out.push_back(static_cast<std::uint32_t>(std::stoul(item)));
  return out;
}

}  // namespace

std::string FakeMailbox::answer(const std::string& tag, const std::string& command) {
  auto quoted = [](const std::string& v) { return *mail::imap_quoted(v); };
  if (command.rfind("LOGIN ", 0) == 0) {
    if (command == "LOGIN " + quoted(user) + " " + quoted(password)) return tag + " OK Logged in\r\n";
    return tag + " NO [AUTHENTICATIONFAILED] Authentication failed.\r\n";
  }
  if (command == "EXAMINE \"INBOX\"") {
    if (refuse_examine) return tag + " NO Mailbox doesn't exist: INBOX\r\n";
    std::string out = "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n* " +
                      std::to_string(messages.size()) + " EXISTS\r\n";
    if (uid_validity) out += "* OK [UIDVALIDITY " + std::to_string(*uid_validity) + "] UIDs valid\r\n";
    return out + tag + " OK [READ-ONLY] Examine completed.\r\n";
  }
  if (command.rfind("UID SEARCH ", 0) == 0) {
    std::string out = "* SEARCH";
    if (search_answer) {
      out += *search_answer;
    } else {
      const std::string key = command.substr(11);
      std::uint32_t from = 1;
      if (key.rfind("UID ", 0) == 0) from = static_cast<std::uint32_t>(std::stoul(key.substr(4)));
      for (const auto& [uid, _] : messages) {
        if (uid >= from) out += " " + std::to_string(uid);
      }
      // "n:*" always holds the highest UID.
      if (!messages.empty() && messages.rbegin()->first < from) out += " " + std::to_string(messages.rbegin()->first);
    }
    return out + "\r\n" + tag + " OK Search completed.\r\n";
  }
  if (command.rfind("UID FETCH ", 0) == 0) {
    const std::string rest = command.substr(10);
    const std::string set = rest.substr(0, rest.find(' '));
    std::string out;
    std::uint32_t seq = 1;
    for (auto uid : parse_set(set)) {
      auto it = messages.find(uid);
      if (it == messages.end()) continue;
      out += "* " + std::to_string(seq++) + " FETCH (UID " + std::to_string(uid) + " RFC822.HEADER {" +
             std::to_string(it->second.size()) + "}\r\n" + it->second + ")\r\n";
    }
    return out + tag + " OK Fetch completed.\r\n";
  }
  if (command == "LOGOUT") return "* BYE Logging out\r\n" + tag + " OK Logout completed.\r\n<close>";
  return tag + " BAD Error in IMAP command\r\n";
}

mail::ImapOptions scripted_options(std::shared_ptr<ScriptedImap> transport) {
  mail::ImapOptions options;
  auto once = std::make_shared<std::shared_ptr<ScriptedImap>>(std::move(transport));
  options.connector = [once](const std::string&, std::uint16_t, std::chrono::steady_clock::time_point)
      -> Result<std::unique_ptr<mail::ImapTransport>> {
    if (!*once) return fail(AppError::make(mail::kMailServerUnreachable));
    auto t = std::make_unique<SharedTransport>(std::move(*once));
    *once = nullptr;
    return std::unique_ptr<mail::ImapTransport>(std::move(t));
  };
  options.today = [] { return mail::LocalDate{2026, 3, 5}; };
  options.now_unix = [] { return std::int64_t{1772700000}; };
  return options;
}

}  // namespace lomarin::testing
