/*
 * Gives a window whose caption the page draws what a window manager's frame would: resizing at the
 * edges, rounded corners and a shadow. install_controls sets it up once per window; after that GTK
 * signals drive it, with configure and state events recomputing the corner shape and a button
 * press at an edge starting a resize by the window manager. Removing the frame and cutting the
 * first shape need the GDK window, so both are skipped on a window not yet realised.
 */
#include "vexo_platform/controls.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "vexo_platform/backend.hpp"
#include "vexo_platform/caption.hpp"
#include "vexo_platform/shadow.hpp"

namespace vexo_platform::caption {
namespace {

// on_pressed casts an Edge straight to GdkWindowEdge, so the two enumerations have to agree value
// by value.
static_assert(static_cast<int>(Edge::north_west) == GDK_WINDOW_EDGE_NORTH_WEST);
static_assert(static_cast<int>(Edge::north) == GDK_WINDOW_EDGE_NORTH);
static_assert(static_cast<int>(Edge::north_east) == GDK_WINDOW_EDGE_NORTH_EAST);
static_assert(static_cast<int>(Edge::west) == GDK_WINDOW_EDGE_WEST);
static_assert(static_cast<int>(Edge::east) == GDK_WINDOW_EDGE_EAST);
static_assert(static_cast<int>(Edge::south_west) == GDK_WINDOW_EDGE_SOUTH_WEST);
static_assert(static_cast<int>(Edge::south) == GDK_WINDOW_EDGE_SOUTH);
static_assert(static_cast<int>(Edge::south_east) == GDK_WINDOW_EDGE_SOUTH_EAST);

bool fullscreen(GdkWindow* gdk) { return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0; }

gboolean on_shape_event(GtkWidget* window, GdkEvent*, gpointer) {
  round_window::apply(GTK_WINDOW(window));
  return FALSE;
}

// Root coordinates as the window manager takes them.
int whole_pixels(double value) {
  // std::clamp passes NaN through, and casting NaN or a value beyond int's range is undefined, so
  // both are dealt with before the cast.
  if (std::isnan(value)) return 0;
  return static_cast<int>(std::clamp(value, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

// Starts a window manager resize when the press lies near an edge. Other presses are left
// unclaimed and go on to the widgets below. The weak reference yields a strong one for the length
// of the call, released at the end.
void on_pressed(GtkGestureMultiPress* gesture, int, double x, double y, gpointer data) {
  gpointer alive = g_weak_ref_get(static_cast<GWeakRef*>(data));
  if (alive == nullptr) return;
  GtkWindow* window = GTK_WINDOW(alive);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  const std::optional<Edge> edge =
      resize_edge(x, y, gtk_widget_get_allocated_width(GTK_WIDGET(window)),
                  gtk_widget_get_allocated_height(GTK_WIDGET(window)));
  if (gtk_window_get_resizable(window) && !gtk_window_is_maximized(window) && gdk != nullptr && !fullscreen(gdk) &&
      edge) {
    GdkEventSequence* sequence = gtk_gesture_single_get_current_sequence(GTK_GESTURE_SINGLE(gesture));
    if (const GdkEvent* last = gtk_gesture_get_last_event(GTK_GESTURE(gesture), sequence)) {
      GdkEvent* event = gdk_event_copy(last);
      double root_x = 0, root_y = 0;
      if (gdk_event_get_root_coords(event, &root_x, &root_y)) {
        gtk_gesture_set_sequence_state(GTK_GESTURE(gesture), sequence, GTK_EVENT_SEQUENCE_CLAIMED);
        gdk_window_begin_resize_drag(gdk, static_cast<GdkWindowEdge>(*edge), 1, whole_pixels(root_x),
                                     whole_pixels(root_y), gdk_event_get_time(event));
      }
      gdk_event_free(event);
    }
  }
  g_object_unref(alive);
}

void on_destroy_deny(GtkWidget*, gpointer gesture) {
  gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_DENIED);
}

}  // namespace

namespace round_window {

// Half of each side is the ceiling, so that opposite corners do not overlap: 20 by 100 with radius
// 12 gives 10.
int corner_size(int width, int height, int radius) { return std::min({radius, width / 2, height / 2}); }

// How many pixels to leave out at each end of row i, counted from the outer edge. A pixel stays
// when its centre lies within the circle of radius corner: for corner 8, row 0 has t = 7.5, a
// half-chord of about 2.78 and so an inset of ceil(4.72) = 5; the whole result is 5, 3, 2, 1, 1,
// 0, 0, 0.
std::vector<int> insets(int corner) {
  std::vector<int> rows;
  const double m = corner;
  for (int i = 0; i < corner; ++i) {
    const double t = m - i - 0.5;
    rows.push_back(std::max(0, static_cast<int>(std::ceil(m - std::sqrt(m * m - t * t) - 0.5))));
  }
  return rows;
}

void apply(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk == nullptr || !backend::is_x11(gdk_window_get_display(gdk))) return;
  if (gtk_window_is_maximized(window) || fullscreen(gdk)) {
    // A null region removes the shape; one left from the normal size would cut the larger window.
    gdk_window_shape_combine_region(gdk, nullptr, 0, 0);
    return;
  }
  const int width = gdk_window_get_width(gdk);
  const int height = gdk_window_get_height(gdk);
  const int m = corner_size(width, height, corner_radius());
  if (m <= 0) return;
  const cairo_rectangle_int_t middle{0, m, width, height - 2 * m};
  cairo_region_t* region = cairo_region_create_rectangle(&middle);
  const std::vector<int> cut = insets(m);
  for (int i = 0; i < m; ++i) {
    const int inset = cut[static_cast<std::size_t>(i)];
    const cairo_rectangle_int_t top{inset, i, width - 2 * inset, 1};
    const cairo_rectangle_int_t bottom{inset, height - 1 - i, width - 2 * inset, 1};
    cairo_region_union_rectangle(region, &top);
    cairo_region_union_rectangle(region, &bottom);
  }
  gdk_window_shape_combine_region(gdk, region, 0, 0);
  cairo_region_destroy(region);
}

void connect(GtkWindow* window) {
  apply(window);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_shape_event), nullptr);
  // After GTK's own handler: before it, the window's maximised flag still
  // holds the state being left.
  g_signal_connect_after(window, "window-state-event", G_CALLBACK(on_shape_event), nullptr);
}

}  // namespace round_window

// The first test asks whether the point is near an edge at all; the corner zone then decides how
// far along that edge still counts as a corner. Where zones overlap in a very small window, top
// wins over bottom and left over right.
std::optional<Edge> resize_edge(double x, double y, int width, int height) {
  const double w = width, h = height;
  if (x >= EDGE_BAND && y >= EDGE_BAND && x < w - EDGE_BAND && y < h - EDGE_BAND) return std::nullopt;
  const bool top = y < CORNER_ZONE;
  const bool bottom = !top && y >= h - CORNER_ZONE;
  if (x < CORNER_ZONE) return top ? Edge::north_west : bottom ? Edge::south_west : Edge::west;
  if (x >= w - CORNER_ZONE) return top ? Edge::north_east : bottom ? Edge::south_east : Edge::east;
  if (top) return Edge::north;
  if (bottom) return Edge::south;
  return std::nullopt;
}

void native_resize_handles(GtkWindow* window) {
  GtkGesture* gesture = gtk_gesture_multi_press_new(GTK_WIDGET(window));
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(gesture), 1);
  // In the capture phase the window's gesture sees the press before its child widgets do.
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(gesture), GTK_PHASE_CAPTURE);
  auto* weak = g_new0(GWeakRef, 1);
  // The window's destroy handler holds the gesture, so a strong reference from the gesture's
  // handler back to the window would keep both alive.
  g_weak_ref_init(weak, window);
  g_signal_connect_data(gesture, "pressed", G_CALLBACK(on_pressed), weak,
                        [](gpointer data, GClosure*) {
                          g_weak_ref_clear(static_cast<GWeakRef*>(data));
                          g_free(data);
                        },
                        GConnectFlags{});
  // The handler holds the gesture for as long as the window lives.
  g_signal_connect_data(window, "destroy", G_CALLBACK(on_destroy_deny), gesture,
                        [](gpointer data, GClosure*) { g_object_unref(data); }, GConnectFlags{});
}

void install_controls(GtkWindow* window) {
  // Once per window: a page that loads again asks again, and a second set of
  // handlers would start every drag twice and keep a second shadow.
  constexpr const char* INSTALLED = "vexo-platform-controls";
  if (g_object_get_data(G_OBJECT(window), INSTALLED) != nullptr) return;
  g_object_set_data(G_OBJECT(window), INSTALLED, GINT_TO_POINTER(1));
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) {
    if (backend::is_x11(gdk_window_get_display(gdk))) {
      gtk_window_set_decorated(window, TRUE);
      // This has to follow gtk_window_set_decorated, which can itself ask for a full frame on the
      // GDK window.
      gdk_window_set_decorations(gdk, static_cast<GdkWMDecoration>(0));
    } else {
      gtk_window_set_decorated(window, FALSE);
    }
  }
  round_window::connect(window);
  shadow::install(window);
  native_resize_handles(window);
}

}  // namespace vexo_platform::caption
