// The program's command table: every command's name, where it runs and its body.
// Subsystem bodies take the decoded CommandCall plus the objects they need
// (`cmd_auth_login(CommandCall&, AccountContext&)`); the table binds those
// objects from the one AppState when a command runs.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.hpp"
#include "core/dispatcher.hpp"

namespace lomarin {

// Where the bodies find the AppState: empty until the setup hook has built it.
class StateSlot {
 public:
  void set(std::shared_ptr<AppState> state);
  std::shared_ptr<AppState> get() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<AppState> state_;
};

// The text a command that needs the state answers before the state exists.
std::string state_not_managed(std::string_view command);

std::vector<CommandSpec> app_command_table(std::shared_ptr<StateSlot> slot);

// The dispatcher over the program's table and its state slot.
class AppDispatcher {
 public:
  explicit AppDispatcher(Runtime& runtime);

  // Registers the one AppState (after the setup hook has built it).
  void manage(std::shared_ptr<AppState> state) { slot_->set(std::move(state)); }
  std::shared_ptr<AppState> state() const { return slot_->get(); }

  bool dispatch(Invocation invocation) { return dispatcher_.dispatch(std::move(invocation)); }
  const CommandSpec* find(std::string_view name) const { return dispatcher_.find(name); }

 private:
  std::shared_ptr<StateSlot> slot_;
  Dispatcher dispatcher_;
};

}  // namespace lomarin
