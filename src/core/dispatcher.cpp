#include "core/dispatcher.hpp"

#include "core/app_state.hpp"

namespace lomarin {

void resolve_invoke(Responder& responder, Reply reply) {
  if (reply.ok) {
    responder.resolve(reply.value.dump());
  } else {
    responder.reject(std::move(reply.value));
  }
}

std::string command_not_found(std::string_view name) {
  std::string out = "Command ";
  out.append(name).append(" not found");
  return out;
}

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
    CommandCall call(invocation, state_.get());
    resolve_invoke(*invocation.responder, spec->body(call));
    return true;
  }
  // The task owns the invocation and keeps the state alive while it runs.
  runtime_.spawn([body = spec->body, inv = std::move(invocation), state = state_]() mutable {
    CommandCall call(inv, state.get());
    resolve_invoke(*inv.responder, body(call));
  });
  return true;
}

Reply cmd_app_info(CommandCall&) {
  Json j = Json::object();
  j["version"] = kAppVersion;
  return Reply::success(std::move(j));
}

}  // namespace lomarin
