#include "core/dispatcher.hpp"

#include "core/app_state.hpp"
#include "core/secret_text.hpp"

namespace lomarin {

void resolve_invoke(Responder& responder, Reply reply) {
  if (reply.ok) {
    // A value that cannot be written as JSON (a file name that is not UTF-8 text)
    // rejects the invocation instead of throwing out of the caller.
    std::string text;
    try {
      text = reply.value.dump();
    } catch (const Json::exception&) {
      responder.reject(Json("the answer cannot be sent: it holds text that is not valid UTF-8"));
      return;
    }
    responder.resolve(std::move(text));
  } else {
    responder.reject(std::move(reply.value));
  }
}

std::string command_not_found(std::string_view name) {
  std::string out = "Command ";
  out.append(name).append(" not found");
  return out;
}

namespace {

// Arguments may hold passwords and codes: their text is overwritten once the
// body is done with them, before the answer goes out.
void run_body(CommandBody body, Invocation& invocation, AppState* state) {
  CommandCall call(invocation, state);
  Reply reply = body(call);
  cleanse_json(invocation.args);
  resolve_invoke(*invocation.responder, std::move(reply));
}

}  // namespace

Dispatcher::Dispatcher(Runtime& runtime, std::span<const CommandSpec> table) : runtime_(runtime), table_(table) {}

const CommandSpec* Dispatcher::find(std::string_view name) const {
  for (const auto& spec : table_) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

bool Dispatcher::dispatch(Invocation invocation) {
  const CommandSpec* spec = find(invocation.name);
  if (!spec) return false;
  if (spec->runs_on == RunsOn::UiThread) {
    run_body(spec->body, invocation, state_.get());
    return true;
  }
  // The task owns the invocation and keeps the state alive while it runs.
  runtime_.spawn([body = spec->body, inv = std::move(invocation), state = state_]() mutable {
    run_body(body, inv, state.get());
  });
  return true;
}

Reply cmd_app_info(CommandCall&) {
  Json j = Json::object();
  j["version"] = kAppVersion;
  return Reply::success(std::move(j));
}

}  // namespace lomarin
