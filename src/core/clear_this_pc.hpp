// Clearing this PC: sign out, forget the server's stored secret and every
// connected mailbox, and reset the settings while keeping the server address.
#pragma once

#include "core/command.hpp"

namespace lomarin {

Reply cmd_clear_this_pc(CommandCall& call);

}  // namespace lomarin
