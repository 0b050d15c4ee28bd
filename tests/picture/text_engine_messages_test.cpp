#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

#include "fixture_images.hpp"
#include "picture/pixel_scans.hpp"

namespace lomarin::picture {
namespace {

using testing::GrayImage;

// What the process writes to standard error while `work` runs.
template <class Work>
std::string standard_error_of(Work work) {
  std::fflush(stderr);
  FILE* capture = std::tmpfile();
  if (!capture) return "no capture";
  const int saved = ::dup(2);
  ::dup2(::fileno(capture), 2);
  work();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::string out;
  std::rewind(capture);
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, capture)) > 0;) out.append(buf, n);
  std::fclose(capture);
  return out;
}

// Noise makes the engine's image library clip boxes that lie outside the page;
// what it says about them is not written to standard error.
TEST(TextEngine, NoisyPicturesLeaveStandardErrorAlone) {
  ASSERT_NE(picture_engines(), nullptr);
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    for (unsigned size : {300u}) {
      GrayImage noise{size, size * 3 / 4, {}};
      std::mt19937 rng(seed);
      noise.pixels.resize(std::size_t(noise.width) * noise.height);
      for (auto& p : noise.pixels) p = static_cast<std::uint8_t>(rng());
      const std::string err = standard_error_of([&] { (void)scan_text(noise.view()); });
      EXPECT_EQ(err, "") << seed << " " << size;
    }
  }
}

}  // namespace
}  // namespace lomarin::picture
