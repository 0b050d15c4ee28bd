#include "platform/window_edges.hpp"

namespace lomarin::platform {

ResizeEdge resize_edge_at(double x, double y, int width, int height, int border) {
  if (width <= 0 || height <= 0 || x < 0 || y < 0 || x >= width || y >= height) return ResizeEdge::None;
  const double corner = 2.0 * border;
  const bool left = x < border, right = x >= width - border;
  const bool top = y < border, bottom = y >= height - border;
  const bool near_left = x < corner, near_right = x >= width - corner;
  const bool near_top = y < corner, near_bottom = y >= height - corner;
  if ((top && near_left) || (left && near_top)) return ResizeEdge::NorthWest;
  if ((top && near_right) || (right && near_top)) return ResizeEdge::NorthEast;
  if ((bottom && near_left) || (left && near_bottom)) return ResizeEdge::SouthWest;
  if ((bottom && near_right) || (right && near_bottom)) return ResizeEdge::SouthEast;
  if (top) return ResizeEdge::North;
  if (bottom) return ResizeEdge::South;
  if (left) return ResizeEdge::West;
  if (right) return ResizeEdge::East;
  return ResizeEdge::None;
}

}  // namespace lomarin::platform
