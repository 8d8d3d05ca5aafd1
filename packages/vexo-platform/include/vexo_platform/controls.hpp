#pragma once
// The native side of a caption the page draws: the window gives up the
// frame the window manager would draw and still behaves like a desktop
// window, with curved corners, a shadow and resizing from its edges.
// Everything here runs on the toolkit's thread.
#include <optional>
#include <vector>

typedef struct _GtkWindow GtkWindow;

namespace vexo_platform::caption {

// No frame from the window manager (on X11 GTK still counts the window as
// decorated, so that it keeps treating it as a normal toplevel), the rounded
// shape, the shadow and the edge-resize gesture, kept up to date by handlers
// that live as long as the window. Never fails.
void install_controls(GtkWindow* window);

namespace round_window {

// The corner size m for a w by h window and radius r: the smallest of r and
// the integer halves of w and h.
int corner_size(int width, int height, int radius);

// How far each of the m rows nearest an edge is cut in on both sides, from
// the outermost row inward.
std::vector<int> insets(int corner);

// Sets the window's bounding shape to its rectangle with the four corners
// rounded by `caption::corner_radius`; clears it while the window is
// maximised or fullscreen. Only on X11, and only for a realised window; a
// window too small for a corner keeps the shape it had.
void apply(GtkWindow* window);

// Applies the shape once and again on every configure event and window-state
// change.
void connect(GtkWindow* window);

}  // namespace round_window

// The window's eight resize edges, in the toolkit's own order.
enum class Edge { north_west, north, north_east, west, east, south_west, south, south_east };

// Logical pixels of the window widget.
inline constexpr double EDGE_BAND = 6;
inline constexpr double CORNER_ZONE = 14;

// The edge a press at (x, y) in a w by h window grabs; none inside the band.
std::optional<Edge> resize_edge(double x, double y, int width, int height);

// A primary-button press within the edge band of a resizable, restored window
// starts the window manager's resize from that edge.
void native_resize_handles(GtkWindow* window);

}  // namespace vexo_platform::caption
