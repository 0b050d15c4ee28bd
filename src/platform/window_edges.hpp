// The frameless window's resize border: a thin band along its edges, inside the
// page, where a press starts a resize instead of reaching the page.
#pragma once

namespace lomarin::platform {

inline constexpr int kResizeBorder = 5;  // logical pixels

enum class ResizeEdge { None, North, South, East, West, NorthWest, NorthEast, SouthWest, SouthEast };

// The edge under the point (x, y) of a window of `width` x `height`; corners take
// a band of twice the border so they are easy to hit.
ResizeEdge resize_edge_at(double x, double y, int width, int height, int border = kResizeBorder);

}  // namespace lomarin::platform
