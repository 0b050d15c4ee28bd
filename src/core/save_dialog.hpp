// The native "save as" dialog as core commands see it. The host implements it
// over GTK; commands call it from a worker thread and wait for the answer.
#pragma once

#include <filesystem>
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
  // Shows the dialog on the UI thread and blocks the calling thread until the
  // user answers. Returns the chosen path, or nothing when the user cancelled.
  virtual std::optional<std::filesystem::path> ask(const SaveDialogRequest& request) = 0;
};

}  // namespace lomarin
