// The program's one way to read and to write a whole file. Reading is bounded;
// writing never destroys what was there before, and the new file is private until
// it is complete.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace lomarin {

// The bytes of a regular file (a link to one is followed). Opened without
// blocking: anything but a regular file (a pipe, a device, a folder) is refused
// with EINVAL before it is read. Never keeps more than `max_bytes`. The error is
// an errno value; EFBIG when the file holds more than `max_bytes`.
Result<std::string, int> read_file_bounded(const std::filesystem::path& path, std::size_t max_bytes);

// The mode open(2) gives a new file asked for 0666: the process's umask applied.
// The umask is read (from /proc/self/status) and never changed; when it cannot be
// read, the owner-only 0600.
mode_t usual_new_file_mode();
// The mask in the "Umask:" line of a /proc/<pid>/status text, if well formed.
std::optional<mode_t> umask_from_status(std::string_view status);

enum class NewFileMode {
  // A new file gets the usual permissions (0666 less the umask); a replaced file
  // of ours keeps its own, and one of someone else's gets the owner-only 0600.
  Usual,
  // Readable and writable by the owner only (0600), new or replaced.
  OwnerOnly,
};

// What a symbolic link at the target's name means.
enum class TargetLink {
  // Follow it and replace the file it points to: for a file the user chose (a save
  // dialog, a destination argument). As the kernel's link protection does, a link
  // in a sticky folder that anyone may write to (/tmp) is followed only when it is
  // ours or the folder owner's; any other is refused with EACCES.
  Follow,
  // Never follow it; the link itself is replaced by the new file: for a file the
  // program keeps (settings, the tray icon, the autostart entry).
  Replace,
};

// Writes `bytes` to a new temporary file in the target's folder, flushes it to disk
// and renames it over `target`. The temporary file is created 0600 (or tighter,
// when the file it replaces is) and gets its final mode only once complete, so the
// contents are never readable by others in between. An existing target that is a
// folder, or that is marked read-only (no write permission bit set, or not writable
// by us), is left alone and refused. On any failure the temporary file is removed
// and the old target is untouched. Once the new file is in place, temporary files
// of this target older than an hour (left by a process that died while writing)
// are removed. The error is an errno value.
//
// `may_replace`, when given, is asked right before the rename with the path about
// to be replaced (a user's link already followed); false leaves the target alone
// and fails with ECANCELED.
using ReplaceCheck = std::function<bool(const std::filesystem::path& target)>;
Result<void, int> replace_file(const std::filesystem::path& target, std::string_view bytes, NewFileMode mode,
                               TargetLink link, const ReplaceCheck& may_replace = {});

// An exclusive advisory lock (flock) on a file of its own beside a target: the
// target's name with ".lock" after it. Every process of this program that reads a
// file, changes what it read and writes it back holds the file's lock from the
// read to the rename, so none writes from a copy that another has replaced
// meanwhile. The lock file holds no part of the target, only a short note its
// holders may keep there (see below); it is created 0600 when missing (never
// through a link) and never removed, since a removed lock file would let two
// holders in at once. The lock goes with the object.
class FileLock {
 public:
  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  FileLock& operator=(FileLock&&) = delete;
  ~FileLock();

  // The note kept in the lock file, at most `max_bytes` of it; empty when none.
  // The error is an errno value.
  Result<std::string, int> read_note(std::size_t max_bytes) const;
  // Replaces the note. Only the holder writes it, so another holder never reads
  // it half written. The error is an errno value.
  Result<void, int> write_note(std::string_view note);

 private:
  friend Result<FileLock, int> lock_beside(const std::filesystem::path&, std::chrono::milliseconds,
                                           const std::function<void()>&);
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

// The name of the lock file of `target`.
std::filesystem::path lock_file_of(const std::filesystem::path& target);

// Takes the lock of `target`, waiting at most `limit` while another holds it (it
// is tried again now and then, never waited on without a bound); `on_busy` is
// called once when the first try finds it held. The folder is not created. The
// error is an errno value: ETIMEDOUT when the limit passed, ENOENT when the
// folder is missing.
Result<FileLock, int> lock_beside(const std::filesystem::path& target, std::chrono::milliseconds limit,
                                  const std::function<void()>& on_busy = {});

}  // namespace lomarin
