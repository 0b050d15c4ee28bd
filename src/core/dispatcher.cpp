#include "core/dispatcher.hpp"

#include <thread>

#include <boost/asio/post.hpp>

#include "core/app_version.hpp"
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
void run_body(const CommandBody& body, Invocation& invocation) {
  CommandCall call(invocation);
  Reply reply = body(call);
  cleanse_json(invocation.args);
  if (reply.later) return;
  resolve_invoke(*invocation.responder, std::move(reply));
}

}  // namespace

Dispatcher::Dispatcher(Runtime& runtime, std::vector<CommandSpec> table) : runtime_(runtime) {
  table_.reserve(table.size());
  for (auto& spec : table) table_.push_back(std::make_shared<const CommandSpec>(std::move(spec)));
}

const CommandSpec* Dispatcher::find(std::string_view name) const {
  for (const auto& spec : table_) {
    if (spec->name == name) return spec.get();
  }
  return nullptr;
}

bool Dispatcher::dispatch(Invocation invocation) {
  std::shared_ptr<const CommandSpec> spec;
  for (const auto& s : table_) {
    if (s->name == invocation.name) {
      spec = s;
      break;
    }
  }
  if (!spec) return false;
  if (spec->runs_on == RunsOn::UiThread) {
    run_body(spec->body, invocation);
    return true;
  }
  // The task owns the invocation and keeps its body (and what it holds) alive.
  if (spec->runs_on == RunsOn::OwnThread) {
    std::thread([spec = std::move(spec), inv = std::move(invocation)]() mutable { run_body(spec->body, inv); })
        .detach();
    return true;
  }
  auto& pool = spec->runs_on == RunsOn::Blocking ? runtime_.blocking() : runtime_.tasks();
  boost::asio::post(pool, [spec = std::move(spec), inv = std::move(invocation)]() mutable { run_body(spec->body, inv); });
  return true;
}

Reply cmd_app_info(CommandCall&) {
  Json j = Json::object();
  j["version"] = kAppVersion;
  return Reply::success(std::move(j));
}

}  // namespace lomarin
