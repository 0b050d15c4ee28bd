// Error codes of the mailbox check.
#pragma once

namespace lomarin::mail {

inline constexpr const char* kMailServerUnreachable = "MAIL_SERVER_UNREACHABLE";
inline constexpr const char* kMailSignInFailed = "MAIL_SIGN_IN_FAILED";
inline constexpr const char* kMailInboxUnavailable = "MAIL_INBOX_UNAVAILABLE";

}  // namespace lomarin::mail
