// The native "save as" dialog as commands see it. The host implements it over GTK.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lomarin {

// One entry of the dialog's file-type list, e.g. {"Text", {"txt"}}.
struct SaveFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the leading dot
};

struct SaveDialogRequest {
  std::string default_name;
  std::vector<SaveFilter> filters;
};

class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  using Done = std::function<void(std::optional<std::filesystem::path>)>;
  // Shows the dialog on the UI thread and returns at once, from any thread. `done`
  // gets the chosen path, or nothing when the user cancelled, on the UI thread. A
  // dialog that can never answer drops `done` uncalled.
  virtual void ask(const SaveDialogRequest& request, Done done) = 0;
};

}  // namespace lomarin
