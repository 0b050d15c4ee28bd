// Whether two e-mail addresses name the same mailbox as far as mail shows it.
#pragma once

#include <string_view>

namespace lomarin::mail {

// The local parts are equal but for ASCII letter case; the domains are equal but
// for letter case, dots at the end and the form of their labels (Unicode or the
// ASCII-compatible "xn--" form). A text without a local part or a domain names
// no mailbox and equals nothing.
bool same_mail_address(std::string_view a, std::string_view b);

}  // namespace lomarin::mail
