// Routes the page's invocations of program commands: exact name lookup, then the
// body runs at once on the UI thread or as a task on the runtime. Knows nothing of
// GTK: the host turns webview messages into Invocations and Responders.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.hpp"
#include "core/runtime.hpp"

namespace lomarin {

// Where a body runs (the runtime's pools, runtime.hpp). UiThread: at once, for
// quick work. Task: the task pool, for work that does not wait long. Blocking:
// the blocking pool, for bodies that may wait on the network or on a lock held
// across it. Keyring: the keyring pool, for bodies whose work is mostly
// credential-store calls, which may wait on the desktop's unlock prompt; the
// prompt then holds none of the threads the other commands need. OwnThread: a
// thread of its own (at most a few at once, the rest wait their turn), for the
// bodies that may wait on the user (a browser sign-in) or hold a lock across long
// network work (a mailbox check). No pool body waits on a dialog: one that shows
// a dialog answers later (CommandCall::answer_later).
//
// Whatever the body does, the invocation is answered once: a body that throws
// (std::bad_alloc included) answers INTERNAL, and a queued body that is dropped
// unrun (the runtime stopped) answers INTERNAL too.
enum class RunsOn { UiThread, Task, Blocking, Keyring, OwnThread };

// A command's body. Bodies that need objects of the program get them bound in by
// the command table that builds the CommandSpec (the app layer's).
using CommandBody = std::function<Reply(CommandCall&)>;

struct CommandSpec {
  std::string_view name;
  RunsOn runs_on;
  CommandBody body;
};

// Answers an invocation: success as compact JSON text, failure unchanged.
void resolve_invoke(Responder& responder, Reply reply);

// The framework's text for an unknown name: "Command NAME not found".
std::string command_not_found(std::string_view name);

// The account session in force now (none when there is none to read yet). Called
// on the UI thread for every invocation: it must not wait.
using SessionClock = std::function<std::optional<std::uint64_t>()>;

class Dispatcher {
 public:
  // With a session clock, every invocation carries the session it arrived in
  // (Invocation::session), for the commands that act only in that session.
  Dispatcher(Runtime& runtime, std::vector<CommandSpec> table, SessionClock session_clock = {});

  // dispatch_command: false when the name is not a program command (the caller
  // then rejects with command_not_found). Called on the UI thread.
  bool dispatch(Invocation invocation);

  const CommandSpec* find(std::string_view name) const;

 private:
  WorkPool& pool_for(RunsOn runs_on);

  Runtime& runtime_;
  SessionClock session_clock_;
  // Shared with running tasks, which keep their body alive.
  std::vector<std::shared_ptr<const CommandSpec>> table_;
};

// Body of app_info.
Reply cmd_app_info(CommandCall& call);

}  // namespace lomarin
