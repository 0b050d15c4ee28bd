// One invocation of a program command from the page, and the helpers a command
// body uses to read its arguments and answer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/strict_json.hpp"

namespace lomarin {

// Accepts exactly one answer. Implementations hand it to the page (the host) or
// record it (tests); they may be called from any thread.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(std::string json_text) = 0;  // compact JSON text of the value
  virtual void reject(Json value) = 0;              // an AppError object or a plain string
};

struct Invocation {
  std::string name;
  Json args = Json::object();
  std::string window_label = "main";
  // False when the caller is not the sole webview of a window (app_ready refuses it).
  bool from_window_webview = true;
  std::shared_ptr<Responder> responder;
  // The account session in force when the invocation arrived, as the dispatcher's
  // session clock reads it (none without one). The page's invocations arrive in
  // the order they were made, so this is the session the command was pressed in,
  // however long it then waits for a thread.
  std::optional<std::uint64_t> session;
};

// A command's answer: a success value or a rejection value.
struct Reply {
  bool ok = true;
  Json value;
  // The body took a LaterReply and answers through it; nothing is sent now.
  bool later = false;

  static Reply success(Json v = nullptr) { return Reply{true, std::move(v)}; }
  static Reply error(const AppError& e) { return Reply{false, error_to_json(e)}; }
  static Reply text(std::string message) { return Reply{false, Json(std::move(message))}; }
  static Reply answered_later() { return Reply{true, nullptr, true}; }
  template <class T>
  static Reply from(Result<T>&& r) {
    if (!r) return error(r.error());
    if constexpr (std::is_void_v<T>) {
      return success(nullptr);
    } else {
      return success(Json(std::move(r).value()));
    }
  }
};

// The answer of a body that finishes after it has returned (once the user has
// answered a dialog), so that no thread waits meanwhile. Copies share one answer:
// the first send counts; when the last copy goes unanswered the invocation is
// rejected with INTERNAL, so the page never waits for ever.
class LaterReply {
 public:
  explicit LaterReply(std::shared_ptr<Responder> responder);
  void send(Reply reply) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// The argument text "invalid args `key` for command `name`: reason".
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);

// The arguments of one invocation, decoded by the command table's kinds. Every
// decoder answers the value or the argument-error text.
class CommandCall {
 public:
  explicit CommandCall(const Invocation& inv) : inv_(inv) {}

  const std::string& name() const { return inv_.name; }
  const Json& args() const { return inv_.args; }
  const Invocation& invocation() const { return inv_; }

  // For a body that answers later: it returns Reply::answered_later() and sends
  // its answer through the LaterReply.
  LaterReply answer_later() const { return LaterReply(inv_.responder); }

  Result<std::string, std::string> text(std::string_view key) const;
  // A required value of any JSON type, for record arguments decoded by their own rules.
  Result<const Json*, std::string> required(std::string_view key) const;
  Result<std::optional<Json>, std::string> optional_object(std::string_view key) const;
  Result<std::optional<std::map<std::string, std::string>>, std::string> optional_object_of_texts(
      std::string_view key) const;
  Result<std::optional<Json>, std::string> optional_any(std::string_view key) const;

  // The argument-error text for `key` of this command.
  std::string arg_error(std::string_view key, std::string_view reason) const {
    return argument_error(inv_.name, key, reason);
  }

 private:
  const Json* find(std::string_view key) const;

  const Invocation& inv_;
};

}  // namespace lomarin
