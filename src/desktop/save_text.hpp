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

// Writes `contents` to `path`, replacing any file there only once the new one is
// complete; backup codes are readable by the owner only. SAVE_FAILED when it cannot
// be written; the old file then stays intact.
Result<void> write_saved_text(const std::filesystem::path& path, std::string_view contents, SaveKind kind);

// A path as display text: bytes that are not UTF-8 become U+FFFD.
std::string path_to_display_text(const std::filesystem::path& path);

class Runtime;

// What save_text works with: the dialog, and the runtime whose task pool writes the file.
struct SaveTextContext {
  Runtime* runtime = nullptr;  // none: the command fails with an internal error
  std::shared_ptr<SaveDialog> dialog;
};

// The whole command after its arguments: asks the dialog and, once the user has
// chosen, writes the file on the task pool. No thread waits for the user. `done`
// gets nothing when the user cancelled, else the written path as display text;
// INTERNAL when there is no dialog or runtime. A dialog that drops its answer
// unsent drops `done` uncalled. `contents` is wiped once written.
using SaveTextDone = std::function<void(Result<std::optional<std::string>>)>;
void save_text(const SaveTextContext& context, SaveKind kind, std::string contents, std::string_view date,
               SaveTextDone done);

// Command save_text (task): kind, contents, date. Answers once the user has
// chosen and the file is written.
Reply cmd_save_text(CommandCall& call, SaveTextContext& context);

}  // namespace lomarin
