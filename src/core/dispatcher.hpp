// Routes the page's invocations of program commands: exact name lookup, then the
// body runs at once on the UI thread or as a task on the runtime. Knows nothing of
// GTK: the host turns webview messages into Invocations and Responders.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/command.hpp"
#include "core/runtime.hpp"

namespace lomarin {

enum class RunsOn { UiThread, Task };

using CommandBody = Reply (*)(CommandCall&);

struct CommandSpec {
  std::string_view name;
  RunsOn runs_on;
  CommandBody body;
};

// The program's command table (command_table.cpp).
std::span<const CommandSpec> command_table();

// Answers an invocation: success as compact JSON text, failure unchanged.
void resolve_invoke(Responder& responder, Reply reply);

// The framework's text for an unknown name: "Command NAME not found".
std::string command_not_found(std::string_view name);

class Dispatcher {
 public:
  explicit Dispatcher(Runtime& runtime, std::span<const CommandSpec> table = command_table());

  // Registers the one AppState (after the setup hook has built it).
  void manage(std::shared_ptr<AppState> state) { state_ = std::move(state); }
  AppState* state() const { return state_.get(); }

  // dispatch_command: false when the name is not a program command (the caller
  // then rejects with command_not_found). Called on the UI thread.
  bool dispatch(Invocation invocation);

  const CommandSpec* find(std::string_view name) const;

 private:
  Runtime& runtime_;
  std::span<const CommandSpec> table_;
  std::shared_ptr<AppState> state_;
};

// Body of app_info.
Reply cmd_app_info(CommandCall& call);

inline constexpr std::string_view kAppVersion = "0.1.0";

}  // namespace lomarin
