// Seams: small interfaces through which one part of the program drives another
// without depending on how it is built. The subsystems implement them; the app
// layer connects them. A missing one (a null pointer) is skipped by its users.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_base_url.hpp"
#include "core/app_error.hpp"
#include "core/strict_json.hpp"

namespace lomarin {

// The signed-in session with the vendor API (implemented by the API client).
class SessionControl {
 public:
  virtual ~SessionControl() = default;
  // Drops the access token and the stored refresh token of the server in force.
  virtual Result<void> clear_session() = 0;
  // Tells the server to end the session; a failure (server unreachable, nobody
  // signed in) is reported, the local session is left to clear_session.
  virtual Result<void> sign_out() = 0;
  // Ends the session in memory (a refresh still under way stores nothing) and
  // deletes every secret stored for the server in force.
  virtual Result<void> forget_server_secrets() = 0;
  // Runs `change` (which saves a new server address and tells whether the server
  // changed); when it did, drops the new server's session. The session's owner
  // makes this one step for its callers.
  virtual Result<void> switch_server(const std::function<Result<bool>()>& change) {
    auto changed = change();
    if (!changed) return fail(std::move(changed).error());
    if (*changed) return clear_session();
    return {};
  }
};

class SecretStore;

// One session with the vendor API, as an operation takes it at its start: the
// server the operation talks to and the session generation. A change of server, a
// cleared session and every sign-in start a new generation; what an operation
// begun in an older one asks or learns belongs to a session that has ended.
struct ApiServer {
  ApiBaseUrl base;
  std::uint64_t generation = 0;
  std::string origin() const { return base.origin(); }
};

// The vendor API as the other subsystems call it (implemented by the API client):
// routes of one session on behalf of the program, the stored sign-in, and the
// secure store it keeps its tokens in.
class VendorApi {
 public:
  using Params = std::map<std::string, std::string>;
  virtual ~VendorApi() = default;
  // The session in force now.
  virtual ApiServer current_server() const = 0;
  // The generation of the session in force now; takes no lock.
  virtual std::uint64_t session_generation() const = 0;
  bool is_current(const ApiServer& session) const { return session_generation() == session.generation; }
  // A route of `session` (no query, not on behalf of the user interface): sent to
  // its server with its token. Once that session has ended nothing is sent, and
  // an answer that arrives after its end is not handed over: both UNAUTHENTICATED.
  virtual Result<Json> call_in_session(const ApiServer& session, std::string_view route_id, const Params& params,
                                       const std::optional<Json>& body) = 0;
  virtual Result<bool> has_refresh_token() = 0;
  virtual SecretStore& secrets() const = 0;
};

// The mail service's signed-in user. A user is always the user of one session:
// it counts only while that session is in force, so a new session (a sign-in, a
// sign-out, another server) leaves the mail side with nobody until its own user
// is set.
class MailUserControl {
 public:
  virtual ~MailUserControl() = default;
  // Nobody is signed in.
  virtual void clear_mail_user() = 0;
  // The user `session` is signed in as (none: nobody), learned in that session;
  // not taken when that session has ended.
  virtual void set_mail_user(const ApiServer& session, std::optional<std::string> user_id) = 0;
  // For an answer that arrives late: take the turn before asking the service who
  // is signed in, and set the user with it once the answer is there. When another
  // set came in between, or the session has ended, the answer is older than what
  // the mail service knows and nothing is set (false). Without turns of its own,
  // every set counts.
  virtual std::uint64_t mail_user_turn() const { return 0; }
  virtual bool set_mail_user_since(std::uint64_t turn, const ApiServer& session, std::optional<std::string> user_id) {
    (void)turn;
    set_mail_user(session, std::move(user_id));
    return true;
  }
};

// The mail service's stored mailboxes: forgetting them all removes each one's
// secret and record.
class MailboxRecords {
 public:
  virtual ~MailboxRecords() = default;
  virtual Result<void> forget_all_mailboxes() = 0;
};

// The notification-area icon "main".
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual Result<void> set_visible(bool visible) = 0;
};

// The window "main" as commands see it.
class MainWindow {
 public:
  virtual ~MainWindow() = default;
  virtual void show() = 0;
  virtual void unminimize() = 0;
  virtual void focus() = 0;
  virtual void hide() = 0;
};

}  // namespace lomarin
