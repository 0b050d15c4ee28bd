#include "picture/engines/plate_reread.hpp"

#include <tesseract/ocrclass.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "core/utf8_text.hpp"
#include "picture/plate_band.hpp"
#include "picture/text_rules.hpp"

namespace lomarin::picture {

namespace {

// A band is read as one letter, at times two or three ("la" for a band and its letter).
constexpr std::size_t kMostLettersForABand = 3;

const TextRule& plate_rule() {
  static const std::vector<TextRule> rules = compile_text_rules();
  const auto it = std::find_if(rules.begin(), rules.end(), [](const TextRule& r) { return r.kind == "plate"; });
  return *it;
}

struct TextDeleter {
  void operator()(char* p) const { delete[] p; }
};

bool past(void* deadline, int /*words*/) {
  return std::chrono::steady_clock::now() >= *static_cast<std::chrono::steady_clock::time_point*>(deadline);
}

// The line's words joined by spaces, and where each begins in it.
std::string line_text(const std::vector<LineWord>& line, std::vector<std::size_t>* starts) {
  std::string text;
  for (const LineWord& word : line) {
    if (!text.empty()) text += ' ';
    if (starts) starts->push_back(text.size());
    text += word.text;
  }
  return text;
}

}  // namespace

PlateBandReader::PlateBandReader(const GrayView& image, std::function<PixelBlock()> make_copy,
                                 std::chrono::steady_clock::time_point deadline)
    : image_(image), make_copy_(std::move(make_copy)), deadline_(deadline) {}

PlateBandReader::~PlateBandReader() = default;

const GrayView& PlateBandReader::plate_image() {
  if (make_copy_) {
    own_copy_ = make_copy_();
    make_copy_ = nullptr;
    // A copy of another size than the pass's would not hold its boxes: none is looked at then.
    image_ = own_copy_.w == image_.width && own_copy_.h == image_.height
                 ? GrayView{own_copy_.w, own_copy_.h, own_copy_.data.data(), own_copy_.w}
                 : GrayView{};
  }
  return image_;
}

void PlateBandReader::mend(std::vector<LineWord>& line) {
  if (line.empty() || rereads_ >= kPlateRereadsPerPass) return;
  std::vector<std::size_t> starts;
  const std::string text = line_text(line, &starts);
  auto word_at = [&](std::size_t byte) {
    return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), byte) - starts.begin() - 1);
  };
  for (const auto& [start, end] : rule_matches(plate_rule(), text)) {
    if (rereads_ >= kPlateRereadsPerPass || engine_failed_ || std::chrono::steady_clock::now() >= deadline_) return;
    // The band lies at the left of the word the plate begins with.
    if (start != starts[word_at(start)]) continue;
    LineWord& first = line[word_at(start)];
    const LineWord& last = line[word_at(end - 1)];
    const std::optional<PlateBand> band =
        find_plate_band(plate_image(), first.left, first.top, first.right, first.bottom);
    if (!band) continue;
    ++rereads_;
    // The plate read again from after the band (its border at the right may be
    // read as a mark after it): where that is the plate as read without its first
    // letters, those were the band's, and the first word loses them.
    const std::string read = read_again(band->after, last.right, *band);
    const auto read_plates = rule_matches(plate_rule(), read);
    if (read_plates.empty()) continue;
    const std::string_view again(read.data() + read_plates[0].first, read_plates[0].second - read_plates[0].first);
    const std::string_view plate(text.data() + start, end - start);
    if (again.size() >= plate.size() || !plate.ends_with(again)) continue;
    const std::size_t band_letters = plate.size() - again.size();
    if (band_letters > kMostLettersForABand || band_letters >= first.text.size()) continue;
    first.text.erase(0, band_letters);
    first.left = band->after;
  }
}

std::string PlateBandReader::read_again(int from, int to, const PlateBand& band) {
  if (!engine_) {
    engine_ = std::make_unique<tesseract::TessBaseAPI>();
    engine_->SetVariable("debug_file", "/dev/null");
    if (engine_->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) {
      engine_failed_ = true;
      return {};
    }
    engine_->SetPageSegMode(tesseract::PSM_SINGLE_LINE);
  }
  // The plate from the gap on, set in a margin of its ground a quarter of its
  // height wide.
  const int right = std::min(to, static_cast<int>(image_.width));
  const int top = band.top, bottom = band.bottom;
  if (right - from < 2 || bottom - top < 2) return {};
  const int margin = (bottom - top) / 4 + 1;
  const int w = right - from + 2 * margin;
  const int h = bottom - top + 2 * margin;
  std::vector<std::uint8_t> crop(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), band.light);
  for (int y = top; y < bottom; ++y)
    std::copy(image_.row(static_cast<std::uint32_t>(y)) + from, image_.row(static_cast<std::uint32_t>(y)) + right,
              crop.begin() + static_cast<std::ptrdiff_t>(y - top + margin) * w + margin);
  engine_->SetImage(crop.data(), w, h, 1, w);
  tesseract::ETEXT_DESC monitor;
  monitor.cancel = &past;
  monitor.cancel_this = &deadline_;
  if (engine_->Recognize(&monitor) != 0) return {};
  std::unique_ptr<char, TextDeleter> read(engine_->GetUTF8Text());
  if (!read) return {};
  // Its words joined by single spaces, as the line's are.
  std::string text;
  for (const char c : utf8_lossy(read.get())) {
    const bool space = c == ' ' || c == '\n' || c == '\t';
    if (space && !text.empty() && text.back() != ' ') text += ' ';
    if (!space) text += c;
  }
  if (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace lomarin::picture
