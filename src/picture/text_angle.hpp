// How far the lines of text in a picture are turned from the horizontal: a
// photo of a note or a letter is rarely straight, and the recogniser reads
// lines turned by more than a few degrees badly or not at all. The estimate
// works on a reduced copy: the character-sized marks of the picture (dark on
// light or light on dark), their centres projected across each angle from -20
// to 20 degrees; at a line's own angle the centres of its characters fall into
// a few rows.
#pragma once

#include <cstdint>
#include <vector>

#include "picture/gray_image.hpp"

namespace lomarin::picture {

// The angles a turned reading looks at: lines up to this far from the
// horizontal.
inline constexpr float kMaxTextAngle = 20.0f;
// Lines turned less than this are read well as they are.
inline constexpr float kLeastTurn = 2.0f;
// At most this many turned readings besides the straight one.
inline constexpr std::size_t kMaxTurns = 2;

// The angle in degrees of one group of lines, positive when they fall to the
// right (clockwise on the screen), and how clearly the character centres line
// up at it: the mean count of centres sharing a row with each centre, at that
// angle over the mean across all angles (1 for marks without lines).
struct LineAngle {
  float degrees = 0;
  float clarity = 0;
};

// The character centres of a picture on its reduced copy, and that copy's size.
struct MarkCentres {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float row_height = 1;  // the projection's row, a quarter of the marks' usual height
  std::vector<float> x;
  std::vector<float> y;
};

// The centres of the picture's character-sized marks, on a copy at most 1024
// pixels on its longer side.
MarkCentres mark_centres(const GrayView& picture);

// The angle at which the centres inside [x0, x1) × [y0, y1) (reduced copy's
// pixels) line up best; clarity 0 when too few centres lie there.
LineAngle line_angle(const MarkCentres& centres, float x0, float y0, float x1, float y1);

// The angles to turn a copy of the picture by, before reading it, so that its
// lines come out straight: the negated angles of its groups of clearly lined-up
// text (the whole picture, then its upper, middle and lower thirds, for a page
// seen in perspective) that are at least `kLeastTurn` from straight and 3
// degrees from each other; at most `kMaxTurns`. Empty for straight text and for
// a picture without lines of text.
std::vector<float> straightening_turns(const GrayView& picture);

// The same turns, and whether the first is the whole picture's and its lines as
// a whole lie at that angle (a note photographed turned): every third with
// clearly lined-up text has it within 3 degrees of it. Not so for a page seen in
// perspective whose thirds slant differently.
struct Straightening {
  std::vector<float> turns;
  bool whole_picture = false;
};
Straightening plan_straightening(const GrayView& picture);

}  // namespace lomarin::picture
