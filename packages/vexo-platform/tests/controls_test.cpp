// The window controls' arithmetic: how far each corner row is cut in, and
// which edge a press grabs.
#include <gtest/gtest.h>

#include "vexo_platform/controls.hpp"

namespace vexo_platform::caption {
namespace {

TEST(RoundWindow, CornerRowsAreCutInFromTheOutermostRow) {
  struct Case {
    int corner;
    std::vector<int> insets;
  };
  const Case cases[] = {
      {8, {5, 3, 2, 1, 1, 0, 0, 0}},
      {12, {9, 6, 5, 4, 3, 2, 1, 1, 1, 0, 0, 0}},
      {10, {7, 5, 3, 2, 2, 1, 1, 0, 0, 0}},
      {1, {0}},
      {0, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(round_window::insets(c.corner), c.insets) << c.corner;
}

TEST(RoundWindow, TheCornerIsTheRadiusUnlessTheWindowIsSmaller) {
  struct Case {
    int width, height, radius, corner;
  };
  const Case cases[] = {
      {400, 300, 8, 8}, {400, 300, 12, 12}, {400, 20, 12, 10}, {21, 400, 12, 10}, {1, 100, 8, 0}, {3, 3, 8, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(round_window::corner_size(c.width, c.height, c.radius), c.corner) << c.width << "x" << c.height;
}

TEST(ResizeEdge, CornerZonesWinOverEdgesAndTheInsideGrabsNothing) {
  struct Case {
    double x, y;
    std::optional<Edge> edge;
  };
  // A 400 by 300 window: the band is 6 pixels deep, the corner zones 14.
  const Case cases[] = {
      {3, 3, Edge::north_west},    {3, 10, Edge::north_west},  {10, 3, Edge::north_west},
      {3, 100, Edge::west},        {3, 13.9, Edge::north_west}, {3, 14, Edge::west},
      {3, 286, Edge::south_west},  {3, 285.9, Edge::west},     {200, 3, Edge::north},
      {200, 297, Edge::south},     {200, 294, Edge::south},    {200, 293.9, std::nullopt},
      {397, 3, Edge::north_east},  {397, 150, Edge::east},     {386, 297, Edge::south_east},
      {200, 100, std::nullopt},    {6, 6, std::nullopt},       {5.9, 100, Edge::west},
      {393.9, 100, std::nullopt},  {394, 100, Edge::east},     {-1, -1, Edge::north_west},
  };
  for (const Case& c : cases) EXPECT_EQ(resize_edge(c.x, c.y, 400, 300), c.edge) << c.x << "," << c.y;
  // A window narrower than two corner zones: x is tested first.
  EXPECT_EQ(resize_edge(15, 3, 20, 300), Edge::north_east);
  EXPECT_EQ(resize_edge(10, 3, 20, 300), Edge::north_west);
}

}  // namespace
}  // namespace vexo_platform::caption
