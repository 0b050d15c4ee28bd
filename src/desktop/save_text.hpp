// save_text: the page hands over a finished text (backup codes, a data export);
// the user picks a file name in the Save dialog and the text is written there.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/command.hpp"
#include "core/result.hpp"
#include "core/save_dialog.hpp"

namespace lomarin {

enum class SaveKind { BackupCodes, DataExport };

// "backup-codes" or "data-export"; nothing for any other text.
std::optional<SaveKind> parse_save_kind(std::string_view kind);
// The name written to the log: "BackupCodes" or "DataExport".
std::string_view save_kind_log_name(SaveKind kind);

// The dialog's suggested file name and its one file-type filter. `date` is used
// as given, and only for a data export.
SaveDialogRequest save_dialog_request(SaveKind kind, std::string_view date);

// Hands a piece of work to a pool thread; work the pool never runs is destroyed.
using PostWork = std::function<void(std::function<void()>)>;

// Runs `dialog` through `post` (the runtime's blocking pool) and waits for the
// answer. INTERNAL when there is no dialog or the work was dropped unrun.
Result<std::optional<std::filesystem::path>> ask_save_path(const PostWork& post, std::shared_ptr<SaveDialog> dialog,
                                                           SaveDialogRequest request);

// Writes `contents` to `path`, replacing any file there only once the new one is
// complete. SAVE_FAILED when it cannot be written; the old file then stays intact.
Result<void> write_saved_text(const std::filesystem::path& path, std::string_view contents);

// A path as display text: bytes that are not UTF-8 become U+FFFD.
std::string path_to_display_text(const std::filesystem::path& path);

// The whole command: nothing when the user cancelled, else the written path.
Result<std::optional<std::string>> save_text(const PostWork& post, std::shared_ptr<SaveDialog> dialog, SaveKind kind,
                                             std::string_view contents, std::string_view date);

class Runtime;

// What save_text works with: the runtime whose blocking pool asks the dialog, and the dialog.
struct SaveTextContext {
  Runtime* runtime = nullptr;  // none: the command fails with an internal error
  std::shared_ptr<SaveDialog> dialog;
};

// Command save_text (task): kind, contents, date.
Reply cmd_save_text(CommandCall& call, SaveTextContext& context);

}  // namespace lomarin
