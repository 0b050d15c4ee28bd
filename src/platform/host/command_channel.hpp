// The page's command channel: the bridge script posts {"cmd","args"} as JSON text
// to the script message handler; the answer goes back through the message's reply,
// always on the UI thread, as {"ok":true,"value":…} or {"ok":false,"error":…}.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <string>

#include "core/command.hpp"
#include "platform/host/glib_ui_thread.hpp"

namespace lomarin::platform::host {

class Host;

// The reply envelopes the bridge unwraps.
std::string success_envelope(const std::string& json_text);
std::string failure_envelope(const Json& value);

// Answers one page message exactly once, from any thread. Dropped unanswered, it
// rejects so the page's promise never hangs.
class WebviewResponder : public Responder {
 public:
  WebviewResponder(WebKitScriptMessageReply* reply, JSCContext* js, std::shared_ptr<GlibUiThread> ui);
  ~WebviewResponder() override;
  void resolve(std::string json_text) override;
  void reject(Json value) override;

 private:
  struct Handle;
  void send(std::string envelope);
  std::shared_ptr<Handle> handle_;  // released on the UI thread only
  std::shared_ptr<GlibUiThread> ui_;
  std::atomic<bool> answered_{false};
};

// Connects the content manager's message handler to the host.
void connect_command_channel(WebKitUserContentManager* content, Host& host);

}  // namespace lomarin::platform::host
