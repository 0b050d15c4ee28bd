// The recognisers' program: runs one step (QR codes, text or faces) over the grey
// picture the picture check sends on standard input, and writes what it finds
// back to the same socket as it finds it (`picture/engine_protocol.hpp`). The
// check ends it at the step's deadline; it caps its own address space, so a
// recogniser that runs out of memory fails here and not in the program.
//
//   lomarin-picture-engines qr|text|faces TIME_LIMIT_MS
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "picture/engine_protocol.hpp"
#include "picture/engines.hpp"
#include "picture/face_detector.hpp"
#include "picture/ocr_engine.hpp"
#include "picture/qr_scan.hpp"

namespace {

using namespace lomarin::picture;
namespace protocol = engine_protocol;

constexpr int kSocket = 0;
// The loader's largest picture: larger requests are refused unread.
constexpr std::uint64_t kMaxPixels = std::uint64_t(12000) * 12000;

bool read_all(void* to, std::size_t size) {
  auto* at = static_cast<char*>(to);
  while (size > 0) {
    const ssize_t n = ::read(kSocket, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= std::size_t(n);
  }
  return true;
}

// Writes each record at once: what was sent stays with the check if this process
// is ended the next moment. A check that has gone away ends this process
// (SIGPIPE, at its default).
void send(const std::string& record) {
  std::string_view left(record);
  while (!left.empty()) {
    const ssize_t n = ::write(kSocket, left.data(), left.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::_Exit(1);
    left.remove_prefix(std::size_t(n));
  }
}

void limit_resources() {
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
#if !defined(__SANITIZE_ADDRESS__)
  // The sanitizer's shadow memory alone is larger than any cap; its builds go without.
  const rlimit memory{kEngineMemoryLimit, kEngineMemoryLimit};
  ::setrlimit(RLIMIT_AS, &memory);
#endif
  // Ended with the program that started it, should that go first.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

bool run_qr(const GrayView& image, std::uint32_t time_limit_ms) {
  const QrSearch searched = read_qr_codes(image, std::chrono::milliseconds(time_limit_ms), [](const QrCode& c) {
    send(protocol::record(protocol::Kind::kCode, c.box, c.text));
  });
  if (searched == QrSearch::kCutShort) send(protocol::record(protocol::Kind::kCutShort));
  return searched != QrSearch::kFailed;
}

// The text passes run on threads of their own: each line goes out whole, its
// words right after it, one line at a time.
bool run_text(const GrayView& image, std::uint32_t time_limit_ms) {
  std::mutex sending;
  const OcrSink sink{
      [&](std::uint8_t pass, const OcrLine& line) {
        std::string records = protocol::line_record(pass);
        for (const OcrWord& w : line) records += protocol::record(protocol::Kind::kWord, w.box, w.text);
        const std::lock_guard lock(sending);
        send(records);
      },
      [&] {
        const std::lock_guard lock(sending);
        send(protocol::record(protocol::Kind::kCutShort));
      },
  };
  return recognize_words(image, time_limit_ms, sink);
}

bool run_faces(const GrayView& image, std::uint32_t time_limit_ms) {
  const FaceSearch searched = detect_faces(image, std::chrono::milliseconds(time_limit_ms));
  if (searched.ending == FaceSearch::Ending::kFailed) return false;
  for (const Region& box : searched.faces) send(protocol::record(protocol::Kind::kFace, box));
  if (searched.ending == FaceSearch::Ending::kCutShort) send(protocol::record(protocol::Kind::kCutShort));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  limit_resources();
  if (argc != 3) return 2;
  send(protocol::record(protocol::Kind::kStarted));
  const std::string_view step = argv[1];
  const auto time_limit_ms = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));

  std::uint32_t size[2] = {0, 0};
  unsigned char header[8];
  if (!read_all(header, sizeof header)) return 1;
  for (int i = 0; i < 2; ++i)
    size[i] = protocol::get_u32(std::string_view(reinterpret_cast<const char*>(header) + 4 * i, 4));
  if (std::uint64_t(size[0]) * size[1] > kMaxPixels) {
    send(protocol::record(protocol::Kind::kFailed));
    return 1;
  }
  std::vector<std::uint8_t> pixels;
  try {
    pixels.resize(std::size_t(size[0]) * size[1]);
  } catch (...) {
    return 1;  // out of memory: the check sees the step cut short
  }
  if (!read_all(pixels.data(), pixels.size())) return 1;
  const GrayView image{size[0], size[1], pixels.data(), size[0]};

  bool ran = false;
  try {
    if (step == protocol::kStepQr) {
      ran = run_qr(image, time_limit_ms);
    } else if (step == protocol::kStepText) {
      ran = run_text(image, time_limit_ms);
    } else if (step == protocol::kStepFaces) {
      ran = run_faces(image, time_limit_ms);
    }
  } catch (const std::bad_alloc&) {
    return 1;  // past the memory cap: without its end the check takes the step as cut short
  }
  send(protocol::record(ran ? protocol::Kind::kEnd : protocol::Kind::kFailed));
  return ran ? 0 : 1;
}
