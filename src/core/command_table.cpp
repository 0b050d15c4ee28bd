// The program's commands: name, where each runs, and its body. Names match exactly.
#include "core/dispatcher.hpp"

namespace lomarin {
namespace {

constexpr CommandSpec kCommands[] = {
    {"app_info", RunsOn::UiThread, cmd_app_info},
};

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

}  // namespace lomarin
