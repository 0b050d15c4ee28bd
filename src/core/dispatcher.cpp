#include "core/dispatcher.hpp"

#include <atomic>

#include "core/app_version.hpp"
#include "core/log.hpp"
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

// Passes on the first answer only: a body that throws after it has handed its
// answer to a callback may be answered twice.
class OnceResponder final : public Responder {
 public:
  explicit OnceResponder(std::shared_ptr<Responder> inner) : inner_(std::move(inner)) {}
  void resolve(std::string json_text) override {
    if (!answered_.exchange(true)) inner_->resolve(std::move(json_text));
  }
  void reject(Json value) override {
    if (!answered_.exchange(true)) inner_->reject(std::move(value));
  }

 private:
  std::shared_ptr<Responder> inner_;
  std::atomic<bool> answered_{false};
};

void reject_internal(Responder* responder) noexcept {
  if (!responder) return;
  try {
    responder->reject(error_to_json(AppError::make(codes::kInternal)));
  } catch (...) {
    // Nothing is left to answer with; the page's call stays open.
  }
}

// Arguments may hold passwords and codes: their text is overwritten once the
// body is done with them, before the answer goes out. A body that throws answers
// INTERNAL; the program goes on.
void run_body(const CommandBody& body, Invocation& invocation) noexcept {
  try {
    CommandCall call(invocation);
    Reply reply = body(call);
    cleanse_json(invocation.args);
    if (reply.later) return;
    resolve_invoke(*invocation.responder, std::move(reply));
    return;
  } catch (...) {
    // Falls through to the INTERNAL answer below, outside the handler.
  }
  cleanse_json(invocation.args);
  try {
    log::error("command.failed", {{"command", invocation.name}});
  } catch (...) {
    // Not even the log line fits.
  }
  reject_internal(invocation.responder.get());
}

// A body waiting in a pool's queue. Dropped unrun, it answers INTERNAL.
struct QueuedCall {
  std::shared_ptr<const CommandSpec> spec;
  Invocation invocation;
  bool ran = false;
  ~QueuedCall() {
    if (!ran) {
      cleanse_json(invocation.args);
      reject_internal(invocation.responder.get());
    }
  }
  void run() {
    ran = true;
    run_body(spec->body, invocation);
  }
};

}  // namespace

Dispatcher::Dispatcher(Runtime& runtime, std::vector<CommandSpec> table, SessionClock session_clock)
    : runtime_(runtime), session_clock_(std::move(session_clock)) {
  table_.reserve(table.size());
  for (auto& spec : table) table_.push_back(std::make_shared<const CommandSpec>(std::move(spec)));
}

const CommandSpec* Dispatcher::find(std::string_view name) const {
  for (const auto& spec : table_) {
    if (spec->name == name) return spec.get();
  }
  return nullptr;
}

WorkPool& Dispatcher::pool_for(RunsOn runs_on) {
  switch (runs_on) {
    case RunsOn::Blocking:
      return runtime_.blocking();
    case RunsOn::Keyring:
      return runtime_.keyring();
    case RunsOn::OwnThread:
      return runtime_.own_threads();
    case RunsOn::UiThread:
    case RunsOn::Task:
      break;
  }
  return runtime_.tasks();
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
  std::shared_ptr<Responder> responder = invocation.responder;
  try {
    // Read as the invocation arrives, before it may wait in a queue: only the
    // dispatcher says which session a command belongs to.
    invocation.session = session_clock_ ? session_clock_() : std::nullopt;
    if (responder) invocation.responder = responder = std::make_shared<OnceResponder>(std::move(responder));
    if (spec->runs_on == RunsOn::UiThread) {
      run_body(spec->body, invocation);
      return true;
    }
    // The queued call owns the invocation and keeps its body (and what it holds) alive.
    std::shared_ptr<QueuedCall> call(new QueuedCall{std::move(spec), std::move(invocation)});
    WorkPool& pool = pool_for(call->spec->runs_on);
    pool.post([call] { call->run(); });
  } catch (...) {
    // Out of memory on the way to the pool: the caller is answered all the same.
    reject_internal(responder.get());
  }
  return true;
}

Reply cmd_app_info(CommandCall&) {
  Json j = Json::object();
  j["version"] = kAppVersion;
  return Reply::success(std::move(j));
}

}  // namespace lomarin
