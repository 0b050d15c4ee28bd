#include "platform/host/command_channel.hpp"

#include <openssl/crypto.h>

#include <cstring>

#include "core/secret_text.hpp"

#include "platform/host/bridge_script.hpp"
#include "platform/host/host.hpp"

namespace lomarin::platform::host {

std::string success_envelope(const std::string& json_text) { return "{\"ok\":true,\"value\":" + json_text + "}"; }

std::string failure_envelope(const Json& value) {
  Json j = Json::object();
  j["ok"] = false;
  j["error"] = value;
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

struct WebviewResponder::Handle {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  Handle(WebKitScriptMessageReply* r, JSCContext* c) : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }
};

WebviewResponder::WebviewResponder(WebKitScriptMessageReply* reply, JSCContext* js, std::shared_ptr<GlibUiThread> ui)
    : handle_(std::make_shared<Handle>(reply, js)),
      ui_(std::move(ui)) {}

WebviewResponder::~WebviewResponder() {
  if (!answered_.exchange(true)) {
    send(failure_envelope(Json("the command ended without an answer")));
  }
}

void WebviewResponder::resolve(std::string json_text) {
  if (answered_.exchange(true)) return;
  send(success_envelope(json_text));
}

void WebviewResponder::reject(Json value) {
  if (answered_.exchange(true)) return;
  send(failure_envelope(value));
}

void WebviewResponder::send(std::string envelope) {
  // The handle moves into the UI-thread job, so the reply is both answered and
  // released there.
  ui_->post([handle = std::move(handle_), text = std::move(envelope)] {
    JSCValue* value = jsc_value_new_string(handle->js, text.c_str());
    webkit_script_message_reply_return_value(handle->reply, value);
    g_object_unref(value);
  });
}

namespace {

gboolean on_message(WebKitUserContentManager* source, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  auto responder = std::make_shared<WebviewResponder>(reply, jsc_value_get_context(value), host.ui_ptr());
  if (!jsc_value_is_string(value)) {
    responder->reject(Json("the message is not text"));
    return TRUE;
  }
  // The message may carry a password: every copy made here is wiped before release.
  gchar* raw = jsc_value_to_string(value);
  std::string text(raw ? raw : "");
  if (raw) OPENSSL_cleanse(raw, std::strlen(raw));
  g_free(raw);
  auto parsed = parse_strict_json(text);
  cleanse_string(text);
  if (!parsed || !parsed->is_object() || !parsed->contains("cmd") || !(*parsed)["cmd"].is_string()) {
    if (parsed) cleanse_json(*parsed);
    responder->reject(Json("the message is not a command"));
    return TRUE;
  }
  std::string name = (*parsed)["cmd"].get<std::string>();
  Json args = Json::object();
  if (auto it = parsed->find("args"); it != parsed->end()) args = std::move(*it);
  cleanse_json(*parsed);
  host.handle_invocation(source, std::move(name), std::move(args), std::move(responder));
  return TRUE;
}

}  // namespace

void connect_command_channel(WebKitUserContentManager* content, Host& host) {
  const std::string signal = std::string("script-message-with-reply-received::") + kMessageHandlerName;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), &host);
}

}  // namespace lomarin::platform::host
