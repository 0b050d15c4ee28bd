// The dialog plugin: open and save through GTK's file chooser on the UI thread;
// the page's promise stays pending until the user answers.
#include <filesystem>

#include "platform/host/file_dialogs.hpp"
#include "platform/host/host.hpp"

#include "core/dispatcher.hpp"

namespace lomarin::platform::host {
namespace {

// Used in error messages, e.g. "open" gives "plugin:dialog|open".
std::string full_name(const std::string& command) { return "plugin:dialog|" + command; }

// The plugin's options record: {title, filters: [{name, extensions}], defaultPath,
// multiple, directory, canCreateDirectories}. Unknown keys are ignored.
Result<FileDialogOptions, std::string> read_options(const std::string& command, const Json& args) {
  FileDialogOptions out;
  const std::string name = full_name(command);
  // The arguments must be a map; a missing or null "options" leaves every field at its default.
  if (!args.is_object()) return fail(argument_error(name, "options", "expected a map"));
  auto it = args.find("options");
  if (it == args.end() || it->is_null()) return out;
  const Json& o = *it;
  if (!o.is_object()) return fail(argument_error(name, "options", "invalid type, expected a map"));
  // Missing or null gives an empty optional; any other non-string value is an error naming the
  // key.
  auto text = [&](const char* key) -> Result<std::optional<std::string>, std::string> {
    auto f = o.find(key);
    if (f == o.end() || f->is_null()) return std::optional<std::string>{};
    if (!f->is_string()) return fail(argument_error(name, "options", std::string(key) + " must be a string"));
    return std::optional<std::string>{f->get<std::string>()};
  };
  auto flag = [&](const char* key, bool fallback) -> Result<bool, std::string> {
    auto f = o.find(key);
    if (f == o.end() || f->is_null()) return fallback;
    if (!f->is_boolean()) return fail(argument_error(name, "options", std::string(key) + " must be a boolean"));
    return f->get<bool>();
  };
  auto title = text("title");
  if (!title) return fail(title.error());
  // A missing title becomes an empty string, while a missing defaultPath stays empty.
  out.title = title->value_or("");
  auto path = text("defaultPath");
  if (!path) return fail(path.error());
  out.default_path = *path;
  // canCreateDirectories defaults to true, the other two to false; the first flag that is not a
  // boolean ends parsing with an error.
  for (auto [key, target, fallback] : {std::tuple{"multiple", &out.multiple, false},
                                       std::tuple{"directory", &out.directory, false},
                                       std::tuple{"canCreateDirectories", &out.can_create_directories, true}}) {
    auto v = flag(key, fallback);
    if (!v) return fail(v.error());
    *target = *v;
  }
  // Each entry needs a string name and an array of strings; one bad entry rejects the whole call.
  // [{"name":"Images","extensions":["png","jpg"]}] gives one SaveFilter with two extensions.
  if (auto f = o.find("filters"); f != o.end() && !f->is_null()) {
    if (!f->is_array()) return fail(argument_error(name, "options", "filters must be a sequence"));
    for (const auto& item : *f) {
      auto n = item.is_object() ? item.find("name") : item.end();
      auto e = item.is_object() ? item.find("extensions") : item.end();
      if (!item.is_object() || n == item.end() || !n->is_string() || e == item.end() || !e->is_array()) {
        return fail(argument_error(name, "options", "a filter needs a name and a list of extensions"));
      }
      SaveFilter filter{n->get<std::string>(), {}};
      for (const auto& ext : *e) {
        if (!ext.is_string()) return fail(argument_error(name, "options", "an extension must be a string"));
        filter.extensions.push_back(ext.get<std::string>());
      }
      out.filters.push_back(std::move(filter));
    }
  }
  return out;
}

}  // namespace

void handle_dialog_plugin(Host& host, const std::string& command, const Json& args,
                          std::shared_ptr<Responder> responder) {
  // Any other command is rejected as not found before its options are read.
  if (command != "open" && command != "save") {
    responder->reject(command_not_found(full_name(command)));
    return;
  }
  auto options = read_options(command, args);
  if (!options) {
    responder->reject(options.error());
    return;
  }
  GtkWindow* parent = host.window().gtk_window();
  // A hidden main window is not used as the dialog's parent.
  if (!gtk_widget_get_visible(GTK_WIDGET(parent))) parent = nullptr;
  if (command == "save") {
    // Cancelling resolves with null, otherwise with the chosen path as a string.
    show_save_dialog(parent, *options, [responder](std::optional<std::filesystem::path> path) {
      resolve_invoke(*responder, Reply::success(path ? Json(path->string()) : Json(nullptr)));
    });
    return;
  }
  // Copied before the options go to the dialog, for use in the answer.
  const bool multiple = options->multiple;
  show_open_dialog(parent, *options, [responder, multiple](std::vector<std::filesystem::path> paths) {
    // Nothing chosen gives null; single mode answers with the first path as a string, multiple
    // mode with an array of all paths.
    if (paths.empty()) return resolve_invoke(*responder, Reply::success(nullptr));
    if (!multiple) return resolve_invoke(*responder, Reply::success(paths.front().string()));
    Json list = Json::array();
    for (const auto& p : paths) list.push_back(p.string());
    resolve_invoke(*responder, Reply::success(std::move(list)));
  });
}

}  // namespace lomarin::platform::host
