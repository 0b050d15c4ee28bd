// What connecting and checking a mailbox need from around them: the blocking
// pool for IMAP sessions, the IMAP reader's options, the desktop's URL handler
// and the time limits. The program uses the defaults; tests shorten and replace.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "core/work_pool.hpp"
#include "mail/imap_reader.hpp"
#include "mail/oauth_listener.hpp"

namespace lomarin::mail {

struct MailDeps {
  WorkPool* blocking = nullptr;
  ImapOptions imap;
  // Opens the provider's sign-in page; none: the desktop's handler.
  std::function<bool(const std::string& url)> open_url;
  std::chrono::milliseconds sign_in_test_limit = kSignInTestLimit;
  std::chrono::milliseconds fetch_limit = kHeaderFetchLimit;
  std::chrono::milliseconds callback_wait{std::chrono::seconds(300)};
  OAuthListenerLimits listener_limits{};
};

class MailService;

// What the mail commands that connect and check are given for one call.
struct MailContext {
  MailService* service = nullptr;
  MailDeps deps;
};

}  // namespace lomarin::mail
