#include "desktop/save_text.hpp"

#include <memory>

#include "core/files.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/secret_text.hpp"
#include "core/utf8_text.hpp"

namespace lomarin {

std::optional<SaveKind> parse_save_kind(std::string_view kind) {
  if (kind == "backup-codes") return SaveKind::BackupCodes;
  if (kind == "data-export") return SaveKind::DataExport;
  return std::nullopt;
}

std::string_view save_kind_log_name(SaveKind kind) {
  return kind == SaveKind::BackupCodes ? "BackupCodes" : "DataExport";
}

SaveDialogRequest save_dialog_request(SaveKind kind, std::string_view date) {
  if (kind == SaveKind::BackupCodes) {
    return SaveDialogRequest{"lomarin-backup-codes.txt", {SaveFilter{"Text", {"txt"}}}};
  }
  std::string name = "lomarin-data-";
  name.append(date).append(".json");
  return SaveDialogRequest{std::move(name), {SaveFilter{"JSON", {"json"}}}};
}

Result<void> write_saved_text(const std::filesystem::path& path, std::string_view contents, SaveKind kind) {
  // Backup codes are a secret: the file is the owner's alone from its first byte.
  const NewFileMode mode = kind == SaveKind::BackupCodes ? NewFileMode::OwnerOnly : NewFileMode::Usual;
  auto written = replace_file(path, contents, mode, TargetLink::Follow);
  if (!written) return fail(AppError::make(codes::kSaveFailed));
  return {};
}

std::string path_to_display_text(const std::filesystem::path& path) {
  return utf8_lossy(path.native());
}

void save_text(const SaveTextContext& context, SaveKind kind, std::string contents, std::string_view date,
               SaveTextDone done) {
  if (!context.dialog || !context.runtime) {
    cleanse_string(contents);
    done(fail(AppError::make(codes::kInternal)));
    return;
  }
  auto text = std::make_shared<SecretText>(std::move(contents));
  Runtime* runtime = context.runtime;
  context.dialog->ask(save_dialog_request(kind, date), [runtime, kind, text, done = std::move(done)](
                                                           std::optional<std::filesystem::path> chosen) mutable {
    if (!chosen) {
      done(std::optional<std::string>{});
      return;
    }
    // The dialog answers on the UI thread; the disk is for the task pool.
    runtime->tasks().post([kind, text, path = std::move(*chosen), done = std::move(done)] {
      auto written = write_saved_text(path, text->view(), kind);
      if (!written) {
        done(fail(std::move(written).error()));
        return;
      }
      log::info("file.saved", Json{{"kind", save_kind_log_name(kind)}});
      done(std::optional<std::string>{path_to_display_text(path)});
    });
  });
}

Reply cmd_save_text(CommandCall& call, SaveTextContext& context) {
  auto kind_text = call.text("kind");
  if (!kind_text) return Reply::text(kind_text.error());
  auto kind = parse_save_kind(*kind_text);
  if (!kind) {
    return Reply::text(call.arg_error(
        "kind", "unknown variant `" + *kind_text + "`, expected `backup-codes` or `data-export`"));
  }
  auto contents = call.text("contents");
  if (!contents) return Reply::text(contents.error());
  auto date = call.text("date");
  if (!date) return Reply::text(date.error());
  if (!context.runtime || !context.dialog) return Reply::error(AppError::make(codes::kInternal));

  auto answer = call.answer_later();
  save_text(context, *kind, std::move(*contents), *date, [answer](Result<std::optional<std::string>> saved) {
    if (!saved) {
      answer.send(Reply::error(saved.error()));
    } else if (!saved->has_value()) {
      answer.send(Reply::success(nullptr));
    } else {
      answer.send(Reply::success(Json(**saved)));
    }
  });
  return Reply::answered_later();
}

}  // namespace lomarin
