// The shadow's arithmetic without a server: the built-in shadow, the test for
// a theme's shadow, the tiles and the PutImage requests.
#include <gtest/gtest.h>

#include <numeric>

#include "vexo_platform/shadow.hpp"

namespace vexo_platform::shadow {
namespace {

// Takes col and row in device pixels, so a row is CANVAS * scale words long. The alpha is the top
// byte of each word.
int alpha(const std::vector<std::uint32_t>& canvas, unsigned scale, unsigned col, unsigned row) {
  return static_cast<int>(canvas[static_cast<std::size_t>(row) * CANVAS * scale + col] >> 24);
}

TEST(ShadowFallback, AlphaFadesFromTheRoundedBoxMovedDown) {
  struct Case {
    bool active;
    int edge, row60, row0;
  };
  for (const Case& c : {Case{true, 82, 62, 0}, Case{false, 48, 37, 0}}) {
    const auto canvas = fallback(1, c.active, 8);
    ASSERT_EQ(canvas.size(), 257u * 257u);
    // Column 128 is the middle of the 257 columns. Going down it, the alpha climbs from 0 at row 0
    // through row60 to a level stretch, where thirteen rows must share one value.
    for (unsigned row = 67; row <= 79; ++row) EXPECT_EQ(alpha(canvas, 1, 128, row), c.edge) << row;
    EXPECT_EQ(alpha(canvas, 1, 128, 60), c.row60);
    EXPECT_EQ(alpha(canvas, 1, 128, 0), c.row0);
    // Black only: nothing below the alpha byte.
    for (std::uint32_t word : canvas) ASSERT_EQ(word & 0x00ffffffu, 0u);
  }
  // The corner follows the radius: (64, 67) lies further outside a rounder box.
  EXPECT_EQ(alpha(fallback(1, true, 8), 1, 64, 67), 78);
  // Same pixel, radius 12 instead of 8: the alpha drops from 78 to 72, which shows that the radius
  // argument reaches the corner.
  EXPECT_EQ(alpha(fallback(1, true, 12), 1, 64, 67), 72);
}

TEST(ShadowFallback, IsSymmetricLeftToRightAndScalesByBlocks) {
  for (unsigned scale : {1u, 2u}) {
    const auto canvas = fallback(scale, true, 12);
    const unsigned side = CANVAS * scale;
    ASSERT_EQ(canvas.size(), std::size_t{side} * side);
    // Samples every seventh row but compares whole rows, column col against its mirror side - 1 -
    // col.
    for (unsigned row = 0; row < side; row += 7)
      for (unsigned col = 0; col < side; ++col)
        ASSERT_EQ(canvas[row * side + col], canvas[row * side + side - 1 - col]) << scale << " " << row << " " << col;
  }
  const auto one = fallback(1, false, 8);
  const auto two = fallback(2, false, 8);
  // Each pixel at scale 1 becomes a 2 by 2 block at scale 2, so device pixel (3, 5) must equal
  // pixel (1, 2) of the small canvas.
  for (unsigned row = 0; row < 514; row += 5)
    for (unsigned col = 0; col < 514; col += 3) ASSERT_EQ(alpha(two, 2, col, row), alpha(one, 1, col / 2, row / 2));
}

TEST(ShadowProbe, OnlyTheTopLeftAndBottomMarginsCount) {
  struct Case {
    const char* where;
    unsigned col, row;
    std::uint32_t alpha;
    bool holds;
  };
  const Case cases[] = {
      {"nothing", 0, 0, 0, false},
      {"top margin", 128, 10, 2, true},
      {"top margin, faint", 128, 10, 1, false},
      {"left margin", 10, 128, 200, true},
      {"bottom margin", 128, 250, 30, true},
      {"right margin only", 250, 128, 255, false},
      {"off the middle line", 127, 10, 255, false},
      {"inside the box", 128, 100, 255, false},
      {"row 63 is past the probe", 128, 63, 255, false},
  };
  for (const Case& c : cases) {
    std::vector<std::uint32_t> canvas(257 * 257, 0);
    // One lit pixel on an otherwise clear canvas, so the row's result depends on that place and
    // strength alone. Alpha 2 is enough in the top margin and 1 is not.
    canvas[c.row * 257 + c.col] = c.alpha << 24;
    EXPECT_EQ(holds_shadow(canvas, 1), c.holds) << c.where;
  }
  // At scale 2 the probe reaches 126 device pixels in.
  std::vector<std::uint32_t> canvas(514 * 514, 0);
  // Row 125 is the last one within those 126, and column 257 is the second device pixel of the
  // middle column, 257 / 2 = 128.
  canvas[125 * 514 + 257] = 0xff000000u;
  EXPECT_TRUE(holds_shadow(canvas, 2));
  EXPECT_TRUE(holds_shadow(fallback(1, true, 8), 1));
}

TEST(ShadowTiles, CutTheirRectanglesOutOfTheCanvas) {
  for (unsigned scale : {1u, 3u}) {
    const unsigned side = CANVAS * scale;
    // Each pixel names its own place.
    std::vector<std::uint32_t> canvas(std::size_t{side} * side);
    // The value at a place is row * side + col, so a cut pixel tells exactly where it was taken
    // from.
    std::iota(canvas.begin(), canvas.end(), 0u);
    for (const Tile& tile : TILES) {
      const auto pixels = cut(canvas, scale, tile);
      const unsigned width = tile.width * scale, height = tile.height * scale;
      ASSERT_EQ(pixels.size(), std::size_t{width} * height);
      EXPECT_EQ(pixels.front(), tile.y * scale * side + tile.x * scale);
      // The last pixel lies in the last row and column inside the rectangle, hence the - 1 on both
      // axes.
      EXPECT_EQ(pixels.back(), ((tile.y + tile.height) * scale - 1) * side + (tile.x + tile.width) * scale - 1);
      if (height > 1) {
        // The first pixel of the second row shows that the cut steps by the canvas's side, not by
        // the tile's width. A tile one pixel high has no such row at scale 1.
        EXPECT_EQ(pixels[width], (tile.y * scale + 1) * side + tile.x * scale);
      }
    }
  }
  // The tiles stay inside the canvas and meet the 80-pixel corners.
  for (const Tile& tile : TILES) {
    EXPECT_LE(tile.x + tile.width, CANVAS);
    EXPECT_LE(tile.y + tile.height, CANVAS);
  }
}

// The row counts come from 60000 bytes divided by the row's length, rounded down: 60000 / 1280
// gives 46 rows, 60000 / 640 gives 93.
TEST(ShadowUpload, RequestsCarryWholeRowsOfAtMost60000Bytes) {
  struct Case {
    unsigned width, height;
    std::size_t requests;
    unsigned rows_each;
  };
  const Case cases[] = {
      {320, 320, 7, 46},  // an 80-pixel tile at scale 4: 1280-byte rows
      {1, 80, 1, 80},     // the top tile at scale 1
      {80, 80, 1, 80},    // 25600 bytes
      {160, 160, 2, 93},  // scale 2: 640-byte rows
      {20000, 2, 2, 1},   // a row longer than a request still goes, alone
  };
  for (const Case& c : cases) {
    const auto requests = put_image_rows(c.width, c.height);
    ASSERT_EQ(requests.size(), c.requests) << c.width << "x" << c.height;
    unsigned next = 0;
    for (const Rows& rows : requests) {
      // Each request must start where the one before ended, so together with the final sum the
      // rows are covered without gap or overlap.
      EXPECT_EQ(rows.first, next);
      EXPECT_LE(rows.count, c.rows_each);
      // A row of 20000 pixels is 80000 bytes and exceeds the limit, which is allowed only for a
      // request of a single row.
      EXPECT_TRUE(rows.count * c.width * 4 <= PUT_IMAGE_BYTES || rows.count == 1);
      next += rows.count;
    }
    EXPECT_EQ(next, c.height);
    EXPECT_EQ(requests.front().count, std::min(c.rows_each, c.height));
  }
  // Six full requests carry 276 of the 320 rows, so the last one holds 44.
  EXPECT_EQ(put_image_rows(320, 320).back().count, 320u - 6 * 46);
}

TEST(ShadowScale, IsClampedToOneToFour) {
  const std::pair<int, unsigned> cases[] = {{-1, 1}, {0, 1}, {1, 1}, {2, 2}, {4, 4}, {6, 4}};
  for (const auto& [factor, scale] : cases) EXPECT_EQ(clamp_scale(factor), scale) << factor;
}

}  // namespace
}  // namespace vexo_platform::shadow
