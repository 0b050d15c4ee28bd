// The host's plugin commands other than the dialogs. Each answers through the
// responder; failures are plain texts, as the page's plugin interfaces expect.
#include <boost/asio/post.hpp>

#include <cctype>
#include <filesystem>
#include <system_error>

#include "platform/autostart.hpp"
#include "platform/desktop_open.hpp"
#include "platform/host/host.hpp"

#include "core/dispatcher.hpp"
#include "platform/host/notifications.hpp"

namespace lomarin::platform::host {
namespace {

// Both answers go through resolve_invoke: success carries a JSON value (null by default), refusal
// a plain text.
void ok(Responder& r, Json value = nullptr) { resolve_invoke(r, Reply::success(std::move(value))); }
void refuse(Responder& r, std::string text) { resolve_invoke(r, Reply::text(std::move(text))); }

// ("window", "close") gives "plugin:window|close", the same form the router parsed.
std::string full_name(std::string_view plugin, std::string_view command) {
  return std::string(kPluginPrefix) + std::string(plugin) + "|" + std::string(command);
}

// Returns null for non-object arguments, a missing key or an explicit null value, so callers treat
// null and absent alike.
const Json* arg(const Json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() || it->is_null() ? nullptr : &*it;
}

// window ---------------------------------------------------------------------

void window_plugin(Host& host, const std::string& command, const Json& args, Responder& r) {
  // The label is optional; when given, it must be a string equal to the one window's label, or the
  // command is refused before any window call.
  if (const Json* label = arg(args, "label"); label && (!label->is_string() || *label != host.app().window.label)) {
    refuse(r, "window not found");
    return;
  }
  GtkMainWindow& w = host.window();
  if (command == "close") {
    w.request_close();
    ok(r);
  } else if (command == "minimize") {
    w.minimize();
    ok(r);
  } else if (command == "toggle_maximize") {
    w.toggle_maximize();
    ok(r);
  } else if (command == "is_maximized") {
    ok(r, w.is_maximized());
  } else if (command == "start_dragging") {
    // A press already released by the time the message arrives starts nothing.
    w.start_move_drag();
    ok(r);
  } else {
    // Unknown window commands get the dispatcher's not-found text under their full plugin name.
    refuse(r, command_not_found(full_name("window", command)));
  }
}

// opener ---------------------------------------------------------------------

void open_url(const Json& args, Responder& r) {
  const std::string name = full_name("opener", "open_url");
  const Json* url = arg(args, "url");
  if (!url || !url->is_string()) {
    // A missing key and a wrong type get different texts, so the page can tell them apart.
    refuse(r, argument_error(name, "url", url ? "invalid type, expected a string" : "missing required key url"));
    return;
  }
  const std::string text = url->get<std::string>();
  // Any non-null "with" is refused, whatever its type; a non-string value is shown as its JSON
  // text.
  if (const Json* with = arg(args, "with")) {
    // The capability grants no program to open addresses with.
    refuse(r, "Not allowed to open url " + text + " with " + (with->is_string() ? with->get<std::string>() : with->dump()));
    return;
  }
  // The scope check runs before anything is opened; a failed open after it is reported separately.
  if (!opener_scope_allows(text)) {
    refuse(r, "Not allowed to open url " + text);
    return;
  }
  if (!open_uri(text)) {
    refuse(r, "Failed to open url " + text);
    return;
  }
  ok(r);
}

// Takes the responder by shared pointer because the answer may come later from the blocking pool,
// after this call has returned.
void reveal_item_in_dir(Host& host, const Json& args, std::shared_ptr<Responder> r) {
  const std::string name = full_name("opener", "reveal_item_in_dir");
  std::vector<std::filesystem::path> paths;
  // "paths" wins over "path" when both are given; one non-string element refuses the whole
  // request.
  if (const Json* list = arg(args, "paths")) {
    if (!list->is_array()) return refuse(*r, argument_error(name, "paths", "invalid type, expected a sequence"));
    for (const auto& p : *list) {
      if (!p.is_string()) return refuse(*r, argument_error(name, "paths", "invalid type, expected a string"));
      paths.emplace_back(p.get<std::string>());
    }
  } else if (const Json* one = arg(args, "path")) {
    if (!one->is_string()) return refuse(*r, argument_error(name, "path", "invalid type, expected a string"));
    paths.emplace_back(one->get<std::string>());
  } else {
    return refuse(*r, argument_error(name, "paths", "missing required key paths"));
  }
  // Every path must be absolute and exist before any is revealed; a relative path is refused
  // without being checked on disk.
  for (const auto& p : paths) {
    std::error_code ec;
    if (!p.is_absolute() || !std::filesystem::exists(p, ec)) {
      return refuse(*r, "Failed to reveal " + p.string() + ": no such file or folder");
    }
  }
  // The file manager's D-Bus call may take seconds; keep it off the UI thread.
  boost::asio::post(host.runtime().blocking(), [paths = std::move(paths), r] {
    for (const auto& p : paths) {
      // Stops at the first failure, so earlier paths may already have been revealed when the
      // refusal is sent.
      if (!reveal_item(p)) return refuse(*r, "Failed to reveal " + p.string());
    }
    ok(*r);
  });
}

// notification -----------------------------------------------------------------

std::string text_field(const Json& options, const char* key) {
  // A missing or non-string field gives an empty string rather than a refusal.
  auto it = options.find(key);
  return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Non-object entries are skipped silently; the click callback captures the host by reference, so
// the host must outlive the notification.
void notify_one(Host& host, const Json& options) {
  if (!options.is_object()) return;
  show_desktop_notification(text_field(options, "title"), text_field(options, "body"),
                            [&host] { host.bring_forward(); });
}

void notification_plugin(Host& host, const std::string& command, const Json& args, Responder& r) {
  // Permission queries always answer as granted.
  if (command == "is_permission_granted") return ok(r, true);
  if (command == "request_permission" || command == "permission_state") return ok(r, "granted");
  if (command == "check_permissions") return ok(r, Json{{"display", "granted"}});
  if (command == "notify" || command == "show") {
    const Json* options = arg(args, "options");
    if (!options || !options->is_object()) {
      return refuse(r, argument_error(full_name("notification", command), "options", "expected a map"));
    }
    notify_one(host, *options);
    return ok(r);
  }
  if (command == "batch") {
    // A missing or non-array list still answers ok, showing nothing.
    if (const Json* list = arg(args, "notifications"); list && list->is_array()) {
      for (const auto& n : *list) notify_one(host, n);
    }
    return ok(r);
  }
  // The listing commands answer with an empty array, so the page can iterate over them.
  if (command == "get_active" || command == "get_pending" || command == "list_channels") return ok(r, Json::array());
  // Channels, action types, listeners, cancelling: nothing to keep on this desktop.
  ok(r);
}

// autostart ------------------------------------------------------------------

void autostart_plugin(const std::string& command, Responder& r) {
  // The entry path is resolved first, so every command, even an unknown one, is refused when the
  // configuration folder cannot be found.
  auto entry = autostart_entry_path();
  if (!entry) return refuse(r, "the user's configuration folder cannot be resolved");
  if (command == "is_enabled") {
    auto enabled = autostart_is_enabled(*entry);
    return enabled ? ok(r, *enabled) : refuse(r, enabled.error());
  }
  if (command == "enable") {
    std::error_code ec;
    // The executable's path is read from the process's own link, so the entry names the binary
    // actually running.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return refuse(r, "the program's own path cannot be resolved");
    auto done = autostart_enable(*entry, exe);
    return done ? ok(r) : refuse(r, done.error());
  }
  if (command == "disable") {
    auto done = autostart_disable(*entry);
    return done ? ok(r) : refuse(r, done.error());
  }
  refuse(r, command_not_found(full_name("autostart", command)));
}

// event ----------------------------------------------------------------------

bool valid_event_name(const Json* name) {
  // An empty name is rejected; "app:ready" passes, "app ready" fails on the space.
  if (!name || !name->is_string() || name->get_ref<const std::string&>().empty()) return false;
  for (unsigned char c : name->get_ref<const std::string&>()) {
    // Each byte is read as unsigned char, which std::isalnum requires; bytes outside ASCII fail
    // the test.
    if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  }
  return true;
}

void event_plugin(const std::string& command, const Json& args, Responder& r) {
  const std::string name = full_name("event", command);
  // The event name is checked before the command, so an unknown command with a bad name gets the
  // argument error rather than not-found.
  if (!valid_event_name(arg(args, "event"))) {
    return refuse(r, argument_error(name, "event",
                                    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
  }
  // Delivery happens inside the page (the bridge script); the native side only
  // checks and acknowledges.
  if (command == "listen") {
    const Json* handler = arg(args, "handler");
    // The handler must be a non-negative integer, and it is echoed back as the answer.
    if (!handler || !handler->is_number_unsigned()) {
      return refuse(r, argument_error(name, "handler", "invalid type, expected u32"));
    }
    return ok(r, *handler);
  }
  if (command == "unlisten" || command == "emit" || command == "emit_to") return ok(r);
  refuse(r, command_not_found(name));
}

}  // namespace

// Dispatches by plugin name; an opener command other than the two known ones falls through to the
// final not-found refusal.
void handle_plugin(Host& host, const PluginCommand& command, const Json& args, std::shared_ptr<Responder> responder) {
  const std::string& p = command.plugin;
  if (p == "window") return window_plugin(host, command.command, args, *responder);
  if (p == "opener") {
    if (command.command == "open_url") return open_url(args, *responder);
    // The async paths take ownership of the responder; the synchronous ones answer through a
    // reference before returning.
    if (command.command == "reveal_item_in_dir") return reveal_item_in_dir(host, args, std::move(responder));
  }
  if (p == "dialog") return handle_dialog_plugin(host, command.command, args, std::move(responder));
  if (p == "notification") return notification_plugin(host, command.command, args, *responder);
  if (p == "autostart") return autostart_plugin(command.command, *responder);
  if (p == "event") return event_plugin(command.command, args, *responder);
  refuse(*responder, command_not_found(full_name(p, command.command)));
}

}  // namespace lomarin::platform::host
