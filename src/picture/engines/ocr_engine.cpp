#include "picture/ocr_engine.hpp"

#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <chrono>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/utf8_text.hpp"
#include "picture/dot_joins.hpp"
#include "picture/engines/image_library_messages.hpp"
#include "picture/engines/plate_reread.hpp"
#include "picture/engines/text_passes.hpp"

namespace lomarin::picture {

namespace {

struct TextDeleter {
  void operator()(char* p) const { delete[] p; }
};

// The engine asks this between words; past the deadline the rest of the words
// are left unrecognised. One per pass: each engine asks its own.
struct Deadline {
  std::chrono::steady_clock::time_point at;
  bool reached = false;
};

bool past_deadline(void* deadline, int /*words*/) {
  auto* d = static_cast<Deadline*>(deadline);
  if (std::chrono::steady_clock::now() >= d->at) d->reached = true;
  return d->reached;
}

tesseract::PageSegMode segmentation(PageLayout layout) {
  return layout == PageLayout::kSparse ? tesseract::PSM_SPARSE_TEXT : tesseract::PSM_AUTO;
}

// What one pass came to.
enum class PassEnd { kRead, kCutShort, kFailed };

// Reads one pass with an engine of its own and hands its lines to `sink`.
PassEnd read_pass(const GrayView& picture, const TextPass& pass,
                  std::chrono::steady_clock::time_point deadline_at, const OcrSink& sink) {
  PixelBlock copy;
  if (pass.make_copy) copy = pass.make_copy();
  const GrayView image = pass.make_copy ? GrayView{copy.w, copy.h, copy.data.data(), copy.w} : picture;
  if (image.width == 0 || image.height == 0) return PassEnd::kRead;
  tesseract::TessBaseAPI api;
  api.SetVariable("debug_file", "/dev/null");  // keep the engine's chatter off stderr
  // The data folder is the one Debian's packages install (or TESSDATA_PREFIX).
  if (api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) return PassEnd::kFailed;
  api.SetPageSegMode(segmentation(pass.layout));
  api.SetImage(image.pixels, static_cast<int>(image.width), static_cast<int>(image.height), 1,
               static_cast<int>(image.stride));
  Deadline deadline{deadline_at};
  tesseract::ETEXT_DESC monitor;
  monitor.cancel = &past_deadline;
  monitor.cancel_this = &deadline;
  const int recognised = api.Recognize(&monitor);
  if (!deadline.reached && recognised != 0) return PassEnd::kFailed;
  // Told at once, so that a process ended during the walk below still says so.
  if (deadline.reached) sink.cut_short();

  // Each line goes out as soon as it is read: the walk over the results can take
  // long on a crowded page, and a process ended during it keeps what it sent.
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return deadline.reached ? PassEnd::kCutShort : PassEnd::kRead;  // nothing recognised
  const auto w = static_cast<float>(image.width);
  const auto h = static_cast<float>(image.height);
  std::vector<LineWord> line;
  PlateBandReader plates(image, pass.make_plate_copy, deadline_at);
  auto send_line = [&] {
    if (line.empty()) return;
    // Measured on the copy, where the line lies straight.
    join_words_split_at_dots(line);
    plates.mend(line);
    OcrLine words;
    words.reserve(line.size());
    for (LineWord& word : line) {
      Region box{static_cast<float>(word.left) / w, static_cast<float>(word.top) / h,
                 static_cast<float>(word.right - word.left) / w, static_cast<float>(word.bottom - word.top) / h};
      if (pass.to_picture) box = pass.to_picture(box);
      words.push_back({std::move(word.text), box});
    }
    sink.line(pass.rank, words);
    line.clear();
  };
  do {
    if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) send_line();
    std::unique_ptr<char, TextDeleter> text(it->GetUTF8Text(tesseract::RIL_WORD));
    if (!text) continue;
    std::string word = utf8_lossy(text.get());
    if (trim_unicode_white_space(word).empty()) continue;  // the empty whole-picture word of a blank page
    int l = 0, t = 0, r = 0, b = 0;
    if (!it->BoundingBox(tesseract::RIL_WORD, &l, &t, &r, &b)) continue;
    line.push_back({std::move(word), l, t, r, b});
  } while (it->Next(tesseract::RIL_WORD));
  send_line();
  return deadline.reached ? PassEnd::kCutShort : PassEnd::kRead;
}

// One thread per recogniser pass: parallel analyses each get a core instead of
// all of them competing for every core. The engine asks for its thread counts
// itself, so the only runtime switch that holds is to make every parallel region
// of the calling thread inactive; nothing else in the recognisers' process uses
// OpenMP. (Its worker threads spin while they wait, which made recognition many
// times slower on a busy machine.)
void serial_engine() { omp_set_max_active_levels(0); }

bool recognize(const GrayView& image, std::uint32_t time_limit_ms, const OcrSink& sink) {
  silence_image_library_messages();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(time_limit_ms);
  const std::vector<TextPass> passes = text_passes(image);
  // One thread per pass, each making its copy and reading it with an engine of
  // its own (an engine is not shared between threads); the first pass runs on
  // this thread.
  std::vector<PassEnd> ends(passes.size(), PassEnd::kFailed);
  std::vector<std::exception_ptr> errors(passes.size());
  auto run = [&](std::size_t i) {
    serial_engine();  // the setting holds per thread
    try {
      ends[i] = read_pass(image, passes[i], deadline, sink);
    } catch (const std::bad_alloc&) {
      errors[i] = std::current_exception();
    } catch (...) {  // the engine's own failure
      ends[i] = PassEnd::kFailed;
    }
  };
  std::vector<std::thread> beside;
  for (std::size_t i = 1; i < passes.size(); ++i) {
    try {
      beside.emplace_back(run, i);
    } catch (const std::system_error&) {
      run(i);  // no thread to be had: read it here, one after the other
    }
  }
  run(0);
  for (std::thread& t : beside) t.join();
  for (const std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);  // out of memory: the step is cut short, not "no text scanned"
  if (ends[0] == PassEnd::kFailed) return false;
  // A pass beside the first that could not read leaves the text not fully read.
  for (std::size_t i = 1; i < ends.size(); ++i)
    if (ends[i] == PassEnd::kFailed) sink.cut_short();
  return true;
}

}  // namespace

bool recognize_words(const GrayView& image, std::uint32_t time_limit_ms, const OcrSink& sink) {
  if (image.width == 0 || image.height == 0) return true;
  try {
    return recognize(image, time_limit_ms, sink);
  } catch (const std::bad_alloc&) {
    throw;         // out of memory: the step is cut short, not "no text scanned"
  } catch (...) {  // the engine's own failure: no text scanned
    return false;
  }
}

}  // namespace lomarin::picture
