#pragma once
// A shadow the window manager draws for a window whose caption the page
// draws, through KWin's shadow property on X11: the shadow the GTK theme
// gives client-side decorations (or a built-in one when the theme gives
// none) is rendered on a 257-pixel square canvas around a 129-pixel box, cut
// into eight tiles, uploaded as 32-bit pixmaps and named in
// "_KDE_NET_WM_SHADOW" on the window, with the 64-pixel margin as padding.
//
// Everything here runs on the toolkit's thread, over an X connection of the
// shadow's own beside the toolkit's, so that its requests can be checked one
// by one without disturbing GTK's error handling.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

typedef struct _GtkWindow GtkWindow;
struct xcb_connection_t;

namespace vexo_platform::shadow {

// The canvas, in logical pixels: margin, window box, margin.
inline constexpr unsigned CANVAS = 257;
inline constexpr unsigned MARGIN = 64;
inline constexpr unsigned BOX = 129;
// Pixel bytes in one PutImage request, at most.
inline constexpr std::size_t PUT_IMAGE_BYTES = 60000;

// A piece of the canvas, in logical pixels.
struct Tile {
  unsigned x, y, width, height;
};

// In the order the property names them: top, top-right, right, bottom-right,
// bottom, bottom-left, left, top-left.
inline constexpr std::array<Tile, 8> TILES{{
    {128, 0, 1, 80},
    {177, 0, 80, 80},
    {177, 128, 80, 1},
    {177, 177, 80, 80},
    {128, 177, 1, 80},
    {0, 177, 80, 80},
    {0, 128, 80, 1},
    {0, 0, 80, 80},
}};

// A window's scale factor as the shadow uses it: 1 to 4.
unsigned clamp_scale(int factor);

// The built-in shadow: black, its alpha a Gaussian fade from the edge of the
// window box moved 3 pixels down with corners of `radius`. (257·scale)²
// premultiplied ARGB words, row-major.
std::vector<std::uint32_t> fallback(unsigned scale, bool active, double radius);

// Whether a rendered canvas holds a shadow: an alpha of 2 or more within the
// top, left or bottom margin on the canvas's middle line. The right margin is
// not looked at.
bool holds_shadow(std::span<const std::uint32_t> canvas, unsigned scale);

// A tile's pixels out of the canvas, row-major, (width·scale)·(height·scale).
std::vector<std::uint32_t> cut(std::span<const std::uint32_t> canvas, unsigned scale, const Tile& tile);

// One PutImage request's rows of a tile.
struct Rows {
  unsigned first;
  unsigned count;
};
// A tile of `width` by `height` device pixels in requests of whole rows, at
// most PUT_IMAGE_BYTES of pixels each (at least one row).
std::vector<Rows> put_image_rows(unsigned width, unsigned height);

using Result = std::expected<void, std::string>;

// One window's shadow: its own X connection and the pixmaps the property
// names. Dropping it closes the connection and sends nothing: the server
// frees what the connection made.
class Shadow {
 public:
  // Installation's checks: a realised X11 window, a display that can be
  // reached, a window manager that lists "_KDE_NET_WM_SHADOW" in
  // "_NET_SUPPORTED" and a screen with a 32-bit depth. None otherwise, with
  // the connection closed again.
  static std::optional<Shadow> connect(GtkWindow* window);

  Shadow(Shadow&& other) noexcept;
  Shadow& operator=(Shadow&& other) noexcept;
  Shadow(const Shadow&) = delete;
  Shadow& operator=(const Shadow&) = delete;
  ~Shadow();

  // Renders and uploads the shadow and names it in the property; a maximised
  // or fullscreen window loses the property instead. On failure the pixmaps
  // this refresh made are freed and the ones named before stay.
  Result refresh(GtkWindow* window);

  const std::vector<std::uint32_t>& pixmaps() const { return pixmaps_; }
  unsigned scale() const { return scale_; }
  std::uint32_t window() const { return window_; }
  std::uint32_t atom() const { return atom_; }

  // Tests: asked with each tile's index and new pixmap before its upload;
  // true sends the upload to a drawable the server does not know, so that the
  // server refuses it.
  std::function<bool(std::size_t tile, std::uint32_t pixmap)> refuse_upload;

 private:
  explicit Shadow(xcb_connection_t* connection) : connection_(connection) {}
  Result upload(std::span<const std::uint32_t> canvas);

  xcb_connection_t* connection_ = nullptr;
  std::vector<std::uint32_t> pixmaps_;
  unsigned scale_ = 1;
  std::uint32_t window_ = 0;
  std::uint32_t atom_ = 0;
};

// Gives the window its shadow and keeps it in step with the window's
// activity, state, scale and theme. A window that cannot have one gets none,
// and no handlers.
void install(GtkWindow* window);

}  // namespace vexo_platform::shadow
