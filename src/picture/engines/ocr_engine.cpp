#include "picture/ocr_engine.hpp"

#include <chrono>
#include <memory>
#include <new>
#include <string>

#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include "core/utf8_text.hpp"
#include "picture/engines/image_library_messages.hpp"

namespace lomarin::picture {

namespace {

struct TextDeleter {
  void operator()(char* p) const { delete[] p; }
};

// The engine asks this between words; past the deadline the rest of the words
// are left unrecognised.
struct Deadline {
  std::chrono::steady_clock::time_point at;
  bool reached = false;
};

bool past_deadline(void* deadline, int /*words*/) {
  auto* d = static_cast<Deadline*>(deadline);
  if (std::chrono::steady_clock::now() >= d->at) d->reached = true;
  return d->reached;
}

bool recognize(const GrayView& image, std::uint32_t time_limit_ms, const OcrSink& sink) {
  silence_image_library_messages();
  tesseract::TessBaseAPI api;
  api.SetVariable("debug_file", "/dev/null");  // keep the engine's chatter off stderr
  // The data folder is the one Debian's packages install (or TESSDATA_PREFIX).
  if (api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) return false;
  api.SetPageSegMode(tesseract::PSM_AUTO);
  api.SetImage(image.pixels, static_cast<int>(image.width), static_cast<int>(image.height), 1,
               static_cast<int>(image.stride));
  Deadline deadline{std::chrono::steady_clock::now() + std::chrono::milliseconds(time_limit_ms)};
  tesseract::ETEXT_DESC monitor;
  monitor.cancel = &past_deadline;
  monitor.cancel_this = &deadline;
  const int recognised = api.Recognize(&monitor);
  if (deadline.reached) {
    sink.cut_short();
  } else if (recognised != 0) {
    return false;
  }

  // Each word goes out as soon as it is read: the walk over the results can take
  // long on a crowded page, and a process ended during it keeps what it sent.
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return true;  // nothing recognised
  const auto w = static_cast<float>(image.width);
  const auto h = static_cast<float>(image.height);
  bool first = true;
  do {
    if (first || it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
      sink.line();
      first = false;
    }
    std::unique_ptr<char, TextDeleter> text(it->GetUTF8Text(tesseract::RIL_WORD));
    if (!text) continue;
    std::string word = utf8_lossy(text.get());
    if (trim_unicode_white_space(word).empty()) continue;  // the empty whole-picture word of a blank page
    int l = 0, t = 0, r = 0, b = 0;
    if (!it->BoundingBox(tesseract::RIL_WORD, &l, &t, &r, &b)) continue;
    sink.word({std::move(word), Region{static_cast<float>(l) / w, static_cast<float>(t) / h,
                                       static_cast<float>(r - l) / w, static_cast<float>(b - t) / h}});
  } while (it->Next(tesseract::RIL_WORD));
  return true;
}

}  // namespace

bool recognize_words(const GrayView& image, std::uint32_t time_limit_ms, const OcrSink& sink) {
  if (image.width == 0 || image.height == 0) return true;
  // One thread per recogniser: parallel analyses each get a core instead of all of
  // them competing for every core. The engine asks for its thread counts itself, so
  // the only runtime switch that holds is to make every parallel region inactive;
  // nothing else in the recognisers' process uses OpenMP. (Its worker threads spin
  // while they wait, which made recognition many times slower on a busy machine.)
  omp_set_max_active_levels(0);
  try {
    return recognize(image, time_limit_ms, sink);
  } catch (const std::bad_alloc&) {
    throw;  // out of memory: the step is cut short, not "no text scanned"
  } catch (...) {  // the engine's own failure: no text scanned
    return false;
  }
}

}  // namespace lomarin::picture
