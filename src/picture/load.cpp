#include "picture/load.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "picture/orientation.hpp"
#include "picture/picture_error.hpp"

namespace lomarin::picture {
namespace {

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<std::vector<std::uint8_t>> read_picture_file(const std::filesystem::path& path, std::uint64_t cap) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(picture_validation_error(reasons::kUnreadable));
  if (static_cast<std::uint64_t>(st.st_size) > cap) return fail(picture_validation_error(reasons::kTooLarge));

  // Non-blocking, so a file swapped for a pipe since the check cannot hang us.
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (file.fd < 0) return fail(picture_validation_error(reasons::kUnreadable));
  struct stat opened {};
  if (::fstat(file.fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    return fail(picture_validation_error(reasons::kUnreadable));
  }
  if (static_cast<std::uint64_t>(opened.st_size) > cap) return fail(picture_validation_error(reasons::kTooLarge));

  std::vector<std::uint8_t> bytes;
  // The size read first is the initial capacity; reading goes one byte past the
  // cap at most, to notice a file that grew.
  const std::size_t limit = static_cast<std::size_t>(cap) + 1;
  const std::size_t initial = static_cast<std::size_t>(opened.st_size);
  bytes.resize(initial < limit ? initial + 1 : limit);
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) {
      if (bytes.size() >= limit) break;
      bytes.resize(std::min(limit, bytes.size() * 2 + 4096));
    }
    const ssize_t n = ::read(file.fd, bytes.data() + used, bytes.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(picture_validation_error(reasons::kUnreadable));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > cap) return fail(picture_validation_error(reasons::kTooLarge));
  bytes.resize(used);
  return bytes;
}

Result<LoadedPicture> load_picture(const std::filesystem::path& path, const DecodeLimits& limits) {
  auto bytes = read_picture_file(path);
  if (!bytes) return fail(std::move(bytes).error());
  auto format = sniff_format(*bytes);
  if (!format) return fail(picture_validation_error(reasons::kUnsupportedFormat));
  // Turned as the webview shows the file, so every later step sees what the user sees.
  const std::string_view file(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  auto decoded = decode_picture(*bytes, *format, limits, shown_orientation(file, *format));
  if (!decoded.raster) return fail(picture_validation_error(reasons::kUnsupportedFormat));
  return LoadedPicture{std::move(*decoded.raster), *format, std::move(*bytes)};
}

}  // namespace lomarin::picture
