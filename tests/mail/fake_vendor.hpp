// The vendor service's mailbox routes on a loopback test server: "users.me",
// registration with "CONFLICT" for an address already registered, the list,
// the findings uploads (recorded, answered with "alerts") and the broker list.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "account/api_test_env.hpp"
#include "core/strict_json.hpp"
#include "support/http_test_server.hpp"

namespace lomarin::testing {

class FakeVendor {
 public:
  FakeVendor();

  HttpTestServer server;
  ApiTestEnv env{server.origin()};

  std::string user_id = "u-1";
  bool signed_in = true;
  // Answers the next upload of a mailbox instead of accepting it (by mailbox id).
  std::function<std::optional<ScriptedAnswer>(const std::string& id, const Json& body)> upload_hook;

  // The bodies of every findings upload, per mailbox id.
  std::vector<Json> uploads(const std::string& id) const;
  std::vector<Json> registrations() const;
  // Forgets a registered mailbox on the service side.
  void drop_mailbox(const std::string& id);

 private:
  void accept_uploads_for(const std::string& id);
  mutable std::mutex mutex_;
  std::vector<Json> mailboxes_;
  std::map<std::string, std::vector<Json>> uploads_;
  std::vector<Json> registrations_;
  int next_ = 1;
};

}  // namespace lomarin::testing
