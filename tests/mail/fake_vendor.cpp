/*
 * Fakes the vendor service: the constructor registers handlers on its HttpTestServer, and handler
 * threads share mailboxes_, uploads_ and registrations_ with the accessors under mutex_.
 * Registering a mailbox also adds a findings route for the new id through accept_uploads_for, so
 * only mailboxes registered through this server can receive uploads. drop_mailbox removes the
 * record but leaves the route in place, and that handler then answers 404.
 */
#include "fake_vendor.hpp"

namespace lomarin::testing {

FakeVendor::FakeVendor() {
  // The stored refresh token lets the client refresh, and the refresh route always answers with
  // the same access token.
  env.store_refresh("refresh-1");
  server.on("POST", "/v1/auth/refresh", ScriptedAnswer{200, token_body("access-1")});
  server.on("GET", "/v1/me", [this](const RecordedRequest&) {
    if (!signed_in) return ScriptedAnswer{401, problem("UNAUTHENTICATED")};
    return ScriptedAnswer{200, Json{{"id", user_id}, {"email", "me@example.com"}}.dump()};
  });
  server.on("POST", "/v1/connections/mailboxes", [this](const RecordedRequest& r) {
    Json body = Json::parse(r.body);
    std::lock_guard lock(mutex_);
    // The body is recorded before the conflict check, so rejected attempts also appear in
    // registrations().
    registrations_.push_back(body);
    for (const auto& m : mailboxes_) {
      if (m["address"] == body["address"]) return ScriptedAnswer{409, problem("CONFLICT")};
    }
    // Ids run mb-1, mb-2 and so on; the counter advances only when a registration succeeds.
    const std::string id = "mb-" + std::to_string(next_++);
    Json record = {{"id", id},         {"address", body["address"]}, {"provider", body["provider"]},
                   {"authMethod", body["authMethod"]}, {"deviceId", nullptr},
                   {"verifiedAt", "2026-01-01T00:00:00Z"}, {"lastScanAt", nullptr}, {"openFindings", 0},
                   {"note", "kept as sent"}};
    mailboxes_.push_back(record);
    accept_uploads_for(id);
    return ScriptedAnswer{201, record.dump()};
  });
  server.on("GET", "/v1/connections", [this](const RecordedRequest&) {
    std::lock_guard lock(mutex_);
    return ScriptedAnswer{200, Json{{"browsers", Json::array()}, {"mailboxes", mailboxes_}}.dump()};
  });
  // Answers a fixed list that includes one entry without a domain and one that is not an object.
  server.on("GET", "/v1/brokers",
            ScriptedAnswer{200, R"({"brokers":[{"id":"b1","domain":"spokeo.com"},{"id":"b2"},"x"]})"});
}

void FakeVendor::accept_uploads_for(const std::string& id) {
  server.on("POST", "/v1/connections/mailboxes/" + id + "/findings", [this, id](const RecordedRequest& r) {
    Json body = Json::parse(r.body);
    if (upload_hook) {
      // The hook runs before the lock and before the mailbox check. A returned answer replaces the
      // normal handling, while nullopt falls through to it.
      if (auto answer = upload_hook(id, body)) return *answer;
    }
    std::lock_guard lock(mutex_);
    bool known = false;
    // A mailbox removed with drop_mailbox is no longer found here, so its uploads get 404.
    for (const auto& m : mailboxes_) known = known || m["id"] == id;
    if (!known) return ScriptedAnswer{404, problem("NOT_FOUND")};
    uploads_[id].push_back(body);
    std::uint64_t alerts = 0;
    // For findings of a security_alert with count 2 and one other kind, the reply is added 2 and
    // alerts 2.
    for (const auto& f : body["findings"]) {
      if (f["kind"] == "security_alert") alerts += f["count"].get<std::uint64_t>();
    }
    return ScriptedAnswer{200, Json{{"added", body["findings"].size()}, {"updated", 0}, {"alerts", alerts}}.dump()};
  });
}

// Returns a copy taken under the lock, or an empty list for an id with no uploads.
std::vector<Json> FakeVendor::uploads(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = uploads_.find(id);
  return it == uploads_.end() ? std::vector<Json>{} : it->second;
}

std::vector<Json> FakeVendor::registrations() const {
  std::lock_guard lock(mutex_);
  return registrations_;
}

void FakeVendor::drop_mailbox(const std::string& id) {
  std::lock_guard lock(mutex_);
  std::erase_if(mailboxes_, [&](const Json& m) { return m["id"] == id; });
}

}  // namespace lomarin::testing
