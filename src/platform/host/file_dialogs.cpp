#include "platform/host/file_dialogs.hpp"

#include <future>
#include <system_error>

#include "platform/save_path.hpp"

namespace lomarin::platform::host {
namespace {

struct FilterBinding {
  GtkFileFilter* filter;  // owned by the chooser
  std::vector<std::string> extensions;
};

std::vector<FilterBinding> add_filters(GtkFileChooser* chooser, const std::vector<SaveFilter>& filters) {
  std::vector<FilterBinding> out;
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      const std::string e = ext.starts_with(".") ? ext.substr(1) : ext;
      const std::string pattern = (e == "*" || e.empty()) ? "*" : "*." + e;
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    out.push_back({filter, f.extensions});
  }
  return out;
}

void apply_default_path(GtkFileChooser* chooser, const std::optional<std::string>& default_path, bool saving) {
  if (!default_path || default_path->empty()) return;
  const std::filesystem::path p(*default_path);
  std::error_code ec;
  if (std::filesystem::is_directory(p, ec)) {
    gtk_file_chooser_set_current_folder(chooser, p.c_str());
    return;
  }
  if (p.has_parent_path() && p.is_absolute()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
  if (saving) {
    gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
  } else if (p.is_absolute() && std::filesystem::exists(p, ec)) {
    gtk_file_chooser_set_filename(chooser, p.c_str());
  }
}

GtkFileChooserNative* new_chooser(GtkWindow* parent, const FileDialogOptions& options, GtkFileChooserAction action,
                                  const char* accept) {
  const char* title = options.title.empty() ? nullptr : options.title.c_str();
  GtkFileChooserNative* native = gtk_file_chooser_native_new(title, parent, action, accept, "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(native), options.can_create_directories ? TRUE : FALSE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(native), TRUE);
  return native;
}

std::optional<std::filesystem::path> chosen_file(GtkFileChooser* chooser) {
  gchar* name = gtk_file_chooser_get_filename(chooser);
  if (!name) return std::nullopt;
  std::filesystem::path out(name);
  g_free(name);
  return out;
}

struct OpenFlow {
  GtkFileChooserNative* native;
  std::function<void(std::vector<std::filesystem::path>)> done;
};

void on_open_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<OpenFlow> flow(static_cast<OpenFlow*>(data));
  std::vector<std::filesystem::path> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* it = files; it; it = it->next) {
      paths.emplace_back(static_cast<const char*>(it->data));
      g_free(it->data);
    }
    g_slist_free(files);
  }
  g_object_unref(flow->native);
  flow->done(std::move(paths));
}

struct SaveFlow {
  GtkWindow* parent;
  FileDialogOptions options;
  std::function<void(std::optional<std::filesystem::path>)> done;
  GtkFileChooserNative* native = nullptr;
  std::vector<FilterBinding> filters;
  std::filesystem::path pending;
};

void start_save(std::unique_ptr<SaveFlow> flow);

void on_replace_answer(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<SaveFlow> flow(static_cast<SaveFlow*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (response == GTK_RESPONSE_ACCEPT) {
    flow->done(flow->pending);
    return;
  }
  // Declined: ask again, starting from the name that was refused.
  flow->options.default_path = flow->pending.string();
  start_save(std::move(flow));
}

void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<SaveFlow> flow(static_cast<SaveFlow*>(data));
  std::optional<std::filesystem::path> path;
  bool extended = false;
  if (response == GTK_RESPONSE_ACCEPT) {
    path = chosen_file(GTK_FILE_CHOOSER(dialog));
    if (path) {
      GtkFileFilter* current = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(dialog));
      const std::vector<std::string>* extensions = nullptr;
      for (const auto& b : flow->filters) {
        if (b.filter == current) extensions = &b.extensions;
      }
      if (!extensions && !flow->filters.empty()) extensions = &flow->filters.front().extensions;
      if (extensions) {
        auto with_ext = with_default_extension(*path, *extensions);
        extended = with_ext != *path;
        path = std::move(with_ext);
      }
    }
  }
  g_object_unref(flow->native);
  flow->native = nullptr;
  flow->filters.clear();
  std::error_code ec;
  if (!path || !extended || !std::filesystem::exists(*path, ec)) {
    flow->done(std::move(path));
    return;
  }
  // The chooser confirmed the typed name only; the added extension names a file
  // that exists, so that replacement is confirmed here.
  flow->pending = *path;
  const std::string name = path->filename().string();
  GtkWidget* confirm = gtk_message_dialog_new(flow->parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                              GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                              "A file named \xE2\x80\x9C%s\xE2\x80\x9D already exists. Do you want to replace it?",
                                              name.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(confirm),
                                           "Replacing it will overwrite its contents.");
  gtk_dialog_add_buttons(GTK_DIALOG(confirm), "_Cancel", GTK_RESPONSE_CANCEL, "_Replace", GTK_RESPONSE_ACCEPT,
                         nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(confirm), GTK_RESPONSE_CANCEL);
  g_signal_connect(confirm, "response", G_CALLBACK(on_replace_answer), flow.release());
  gtk_widget_show(confirm);
}

void start_save(std::unique_ptr<SaveFlow> flow) {
  flow->native = new_chooser(flow->parent, flow->options, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(flow->native);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  flow->filters = add_filters(chooser, flow->options.filters);
  apply_default_path(chooser, flow->options.default_path, true);
  GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(flow->native);
  g_signal_connect(dialog, "response", G_CALLBACK(on_save_response), flow.release());
  gtk_native_dialog_show(dialog);
}

}  // namespace

void show_open_dialog(GtkWindow* parent, const FileDialogOptions& options,
                      std::function<void(std::vector<std::filesystem::path>)> done) {
  const auto action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* native = new_chooser(parent, options, action, "_Open");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple ? TRUE : FALSE);
  if (!options.directory) add_filters(chooser, options.filters);
  apply_default_path(chooser, options.default_path, false);
  auto* flow = new OpenFlow{native, std::move(done)};
  g_signal_connect(native, "response", G_CALLBACK(on_open_response), flow);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void show_save_dialog(GtkWindow* parent, const FileDialogOptions& options,
                      std::function<void(std::optional<std::filesystem::path>)> done) {
  auto flow = std::make_unique<SaveFlow>();
  flow->parent = parent;
  flow->options = options;
  flow->done = std::move(done);
  start_save(std::move(flow));
}

void GtkSaveDialog::ask(const SaveDialogRequest& request, Done done) {
  FileDialogOptions options;
  options.filters = request.filters;
  if (!request.default_name.empty()) options.default_path = request.default_name;
  ui_->post([parent = parent_, options = std::move(options), done = std::move(done)]() mutable {
    show_save_dialog(parent ? parent() : nullptr, options, std::move(done));
  });
}

}  // namespace lomarin::platform::host
