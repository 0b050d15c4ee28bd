// Open and save dialogs through GTK's native file chooser, on the UI thread. The
// calls return at once; the answer arrives in `done` on the UI thread.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/save_dialog.hpp"
#include "platform/host/glib_ui_thread.hpp"

namespace lomarin::platform::host {

struct FileDialogOptions {
  std::string title;
  std::vector<SaveFilter> filters;
  std::optional<std::string> default_path;  // a folder, a file, or a file name
  bool multiple = false;                    // open only
  bool directory = false;                   // open only: pick folders
  bool can_create_directories = true;
};

// Every chosen path; empty when cancelled.
void show_open_dialog(GtkWindow* parent, const FileDialogOptions& options,
                      std::function<void(std::vector<std::filesystem::path>)> done);

// The chosen path, with the chosen filter's first extension added when the typed
// name has none. Replacing an existing file is confirmed first, also when it is
// the extension that makes the name an existing file's; declining asks again.
void show_save_dialog(GtkWindow* parent, const FileDialogOptions& options,
                      std::function<void(std::optional<std::filesystem::path>)> done);

// The SaveDialog seam for native code: posts the dialog to the UI thread and
// returns at once; the answer arrives in `done` on the UI thread.
class GtkSaveDialog : public SaveDialog {
 public:
  GtkSaveDialog(std::shared_ptr<GlibUiThread> ui, std::function<GtkWindow*()> parent)
      : ui_(std::move(ui)), parent_(std::move(parent)) {}
  void ask(const SaveDialogRequest& request, Done done) override;

 private:
  std::shared_ptr<GlibUiThread> ui_;
  std::function<GtkWindow*()> parent_;
};

}  // namespace lomarin::platform::host
