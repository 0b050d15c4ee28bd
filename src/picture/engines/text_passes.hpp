// The readings the text recogniser makes of one picture: each pass is a copy of
// the picture (or the picture itself) and the page layout it is read with. The
// passes run at once, each on a thread of its own; the boxes each reads are
// mapped back to fractions of the picture, and the check merges the findings of
// all passes, one finding for the same words read by several.
//
//  1. The picture as it is, with the automatic page layout: pages, screens and
//     documents.
//  2. Where the lines of text are turned by 2 degrees or more (a photographed
//     note, a letter seen in perspective; `text_angle.hpp`): a copy turned so
//     that they come out straight (`turned_copy.hpp`), read with the automatic
//     layout; one for each slant, at most two.
//  3. Where a quarter of the picture is dark ground (a dark-mode screen, a dark
//     car around its plate): a copy normalised per region (`local_contrast.hpp`),
//     light text made dark, read as sparse text. Beside the first reading, not
//     instead of it: alone it loses lines of light pictures.
//  4. A copy no larger than 2000 pixels read as sparse text: words scattered
//     over a scene (a plate on a car, a sign), which the automatic layout takes
//     for part of a picture and drops.
//
// Where readings of the same words are equally full, the merge keeps the earlier
// reading: the readings are ranked in the order above, except that where the
// lines of the whole picture are turned (a note photographed turned) the copy
// turned by their angle comes before the picture as it is. That copy reads the
// lines straight, the picture as it is reads them slanted and misreads letters
// more often; where only a third of the picture is turned (a page seen in
// perspective) most of its lines are read best as they lie.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "picture/gray_image.hpp"
#include "picture/records.hpp"
#include "picture/resample.hpp"

namespace lomarin::picture {

// The normalised copy and the sparse copy are made no larger than these on their
// longer side, which bounds their time and memory whatever the picture.
inline constexpr std::uint32_t kNormalisedMaxDimension = 2500;
inline constexpr std::uint32_t kSparseMaxDimension = 2000;

enum class PageLayout {
  kAuto,    // blocks, columns and lines of a page
  kSparse,  // as much text as can be found, in no particular order
};

struct TextPass {
  PageLayout layout = PageLayout::kAuto;
  // Makes the copy the pass reads, on the pass's own thread; empty for the pass
  // that reads the picture itself.
  std::function<PixelBlock()> make_copy;
  // A word's box on the copy (fractions of its size) as fractions of the
  // picture's size; empty for a copy that is only scaled, whose fractions are
  // the picture's.
  std::function<Region(const Region&)> to_picture;
  // The reading's rank in the merge (0 first), sent with each of its lines.
  std::uint8_t rank = 0;
  // Makes the copy on which a plate's band is looked for and the plate read again
  // (`plate_reread.hpp`), of the pass's copy's size, where that is not the pass's
  // copy itself: normalising turns the band into a light box whose edge is read
  // as a letter. Made only when a line reads as a plate.
  std::function<PixelBlock()> make_plate_copy;
};

// The passes for `picture`, in the order above, each with its rank; the first,
// the picture as it is, is always there. Their copies read `picture`, which must
// outlive them.
std::vector<TextPass> text_passes(const GrayView& picture);

}  // namespace lomarin::picture
