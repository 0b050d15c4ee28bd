#include "desktop/save_text.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "platform/file_replace.hpp"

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

namespace {

// The answer of one dialog, filled in exactly once: by the dialog, or by the
// destruction of the posted work if the pool dropped it unrun.
struct DialogOutcome {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  bool completed = false;
  std::optional<std::filesystem::path> chosen;

  void finish(bool ran, std::optional<std::filesystem::path> path) {
    std::lock_guard lock(mutex);
    if (done) return;
    done = true;
    completed = ran;
    chosen = std::move(path);
    cv.notify_all();
  }
};

class Completion {
 public:
  explicit Completion(std::shared_ptr<DialogOutcome> outcome) : outcome_(std::move(outcome)) {}
  ~Completion() { outcome_->finish(false, std::nullopt); }
  Completion(const Completion&) = delete;
  Completion& operator=(const Completion&) = delete;
  void complete(std::optional<std::filesystem::path> path) { outcome_->finish(true, std::move(path)); }

 private:
  std::shared_ptr<DialogOutcome> outcome_;
};

}  // namespace

Result<std::optional<std::filesystem::path>> ask_save_path(const PostWork& post, std::shared_ptr<SaveDialog> dialog,
                                                           SaveDialogRequest request) {
  if (!dialog || !post) return fail(AppError::make(codes::kInternal));
  auto outcome = std::make_shared<DialogOutcome>();
  {
    auto completion = std::make_shared<Completion>(outcome);
    post([completion, dialog = std::move(dialog), request = std::move(request)] {
      completion->complete(dialog->ask(request));
    });
  }
  std::unique_lock lock(outcome->mutex);
  outcome->cv.wait(lock, [&] { return outcome->done; });
  if (!outcome->completed) return fail(AppError::make(codes::kInternal));
  return std::move(outcome->chosen);
}

Result<void> write_saved_text(const std::filesystem::path& path, std::string_view contents) {
  auto written = platform::replace_file(path, contents, platform::NewFileMode::Usual);
  if (!written) return fail(AppError::make(codes::kSaveFailed));
  return {};
}

std::string path_to_display_text(const std::filesystem::path& path) {
  const std::string& in = path.native();
  std::string out;
  out.reserve(in.size());
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(in[i]); };
  std::size_t i = 0;
  while (i < in.size()) {
    unsigned char c = byte(i);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // Length of the sequence and the allowed range of its second byte.
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    // A broken sequence is replaced as one unit up to the first byte that does
    // not fit, which is then read afresh.
    std::size_t good = 1;
    if (len != 0) {
      while (good < len && i + good < in.size()) {
        unsigned char b = byte(i + good);
        unsigned char min = good == 1 ? lo : 0x80;
        unsigned char max = good == 1 ? hi : 0xBF;
        if (b < min || b > max) break;
        ++good;
      }
    }
    if (len != 0 && good == len) {
      out.append(in, i, len);
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += good;
  }
  return out;
}

Result<std::optional<std::string>> save_text(const PostWork& post, std::shared_ptr<SaveDialog> dialog, SaveKind kind,
                                             std::string_view contents, std::string_view date) {
  auto chosen = ask_save_path(post, std::move(dialog), save_dialog_request(kind, date));
  if (!chosen) return fail(std::move(chosen).error());
  if (!chosen->has_value()) return std::optional<std::string>{};
  const std::filesystem::path& path = **chosen;
  LOMARIN_TRY(write_saved_text(path, contents));
  log::info("file.saved", Json{{"kind", save_kind_log_name(kind)}});
  return std::optional<std::string>{path_to_display_text(path)};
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
  if (!context.runtime) return Reply::error(AppError::make(codes::kInternal));

  // The dialog is asked from the blocking pool; this task waits for its answer.
  Runtime* runtime = context.runtime;
  PostWork on_blocking_pool = [runtime](std::function<void()> work) {
    boost::asio::post(runtime->blocking(), std::move(work));
  };
  auto saved = save_text(on_blocking_pool, context.dialog, *kind, *contents, *date);
  if (!saved) return Reply::error(saved.error());
  if (!saved->has_value()) return Reply::success(nullptr);
  return Reply::success(Json(**saved));
}

}  // namespace lomarin
