#pragma once
// What the window tests of this package stand on: GTK in the test process on
// a private Xvfb (started by main, stopped by its pid), the project's test
// window manager started per test with the atoms the test wants announced,
// and an XCB connection of the test's own to look at what the server holds.
#include <gtest/gtest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"

namespace vexo_platform::testing {

namespace h = scrivela::harness;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Lets GTK handle what has arrived until `done` holds or `limit` passes.
inline bool pump_until(const std::function<bool()>& done, h::Clock::duration limit = seconds(10)) {
  const auto deadline = h::Clock::now() + limit;
  while (true) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (done()) return true;
    if (h::Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
}

// Everything GTK has queued, and a round trip so that the server has it.
inline void settle() {
  gdk_display_sync(gdk_display_get_default());
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

inline h::Environment x_env() {
  h::Environment env;
  return env;  // this process's own: DISPLAY was set by main
}

inline std::optional<std::string> tool(const std::vector<std::string>& argv) {
  return h::run_tool(argv, x_env(), seconds(20));
}

// The project's test window manager, announcing `atoms`.
class WindowManager {
 public:
  WindowManager(const std::vector<std::string>& atoms, const std::filesystem::path& logs) {
    std::vector<std::string> argv{SCRIVELA_TEST_WM};
    argv.insert(argv.end(), atoms.begin(), atoms.end());
    process_ = std::make_unique<h::Process>(argv, x_env(), logs / "wm");
    h::wait_until([&] { return process_->output().starts_with("ready\n") || !process_->running(); }, seconds(20));
  }
  bool ready() { return process_->running() && process_->output().starts_with("ready\n"); }
  std::string log() const { return process_->output(); }
  // The directions of its "moveresize" lines, in order, less the cancels
  // (11) GDK sends when the button comes up with no window manager grab.
  std::vector<int> drags() const {
    std::vector<int> found;
    std::istringstream lines(log());
    for (std::string line; std::getline(lines, line);) {
      const auto at = line.find("direction=");
      if (!line.starts_with("moveresize") || at == std::string::npos) continue;
      const int direction = std::stoi(line.substr(at + 10));
      if (direction != 11) found.push_back(direction);
    }
    return found;
  }

 private:
  std::unique_ptr<h::Process> process_;
};

// The atoms every test announces, for focus, maximise, fullscreen and drags.
inline std::vector<std::string> base_atoms() {
  return {"_NET_SUPPORTING_WM_CHECK", "_NET_WM_STATE",       "_NET_WM_STATE_MAXIMIZED_VERT",
          "_NET_WM_STATE_MAXIMIZED_HORZ", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN",
          "_NET_ACTIVE_WINDOW",       "_NET_WM_MOVERESIZE"};
}

// The test's own look at the server.
class XLook {
 public:
  XLook() : connection_(xcb_connect(nullptr, nullptr)) {}
  ~XLook() { xcb_disconnect(connection_); }
  XLook(const XLook&) = delete;
  XLook& operator=(const XLook&) = delete;
  xcb_connection_t* get() const { return connection_; }

  xcb_atom_t atom(const char* name) const {
    auto* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t found = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return found;
  }

  struct Property {
    xcb_atom_t type = XCB_ATOM_NONE;
    int format = 0;
    std::vector<std::uint32_t> values;
  };
  // None when the window lacks it.
  std::optional<Property> property(xcb_window_t window, const char* name) const {
    auto* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, atom(name), XCB_ATOM_ANY, 0, 1024), nullptr);
    std::optional<Property> found;
    if (reply != nullptr && reply->type != XCB_ATOM_NONE) {
      Property p{reply->type, reply->format, {}};
      if (reply->format == 32) {
        const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        p.values.assign(values, values + xcb_get_property_value_length(reply) / 4);
      }
      found = std::move(p);
    }
    std::free(reply);
    return found;
  }

  struct Geometry {
    int error = 0;  // the X error code, 0 when the drawable exists
    int depth = 0, width = 0, height = 0;
  };
  Geometry geometry(xcb_drawable_t drawable) const {
    xcb_generic_error_t* error = nullptr;
    auto* reply = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, drawable), &error);
    Geometry g;
    if (error != nullptr) g.error = error->error_code;
    if (reply != nullptr) g = {0, reply->depth, reply->width, reply->height};
    std::free(error);
    std::free(reply);
    return g;
  }

  // The alpha (top byte) of each pixel of a 32-bit drawable, row-major.
  std::vector<int> alphas(xcb_drawable_t drawable, int width, int height) const {
    auto* reply = xcb_get_image_reply(
        connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, 0, 0, static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), ~0u),
        nullptr);
    std::vector<int> out;
    if (reply == nullptr) return out;
    const std::uint8_t* data = xcb_get_image_data(reply);
    const bool msb = xcb_get_setup(connection_)->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    for (int i = 0; i < width * height; ++i) out.push_back(data[4 * i + (msb ? 0 : 3)]);
    std::free(reply);
    return out;
  }

  // The bounding shape: none when the window has none of its own.
  std::optional<std::vector<xcb_rectangle_t>> bounding_shape(xcb_window_t window) const {
    auto* extents = xcb_shape_query_extents_reply(connection_, xcb_shape_query_extents(connection_, window), nullptr);
    const bool shaped = extents != nullptr && extents->bounding_shaped;
    std::free(extents);
    if (!shaped) return std::nullopt;
    auto* reply = xcb_shape_get_rectangles_reply(
        connection_, xcb_shape_get_rectangles(connection_, window, XCB_SHAPE_SK_BOUNDING), nullptr);
    std::vector<xcb_rectangle_t> rectangles;
    if (reply != nullptr) {
      const xcb_rectangle_t* first = xcb_shape_get_rectangles_rectangles(reply);
      rectangles.assign(first, first + xcb_shape_get_rectangles_rectangles_length(reply));
    }
    std::free(reply);
    return rectangles;
  }

 private:
  xcb_connection_t* connection_;
};

inline xcb_window_t xid_of(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk != nullptr ? static_cast<xcb_window_t>(gdk_x11_window_get_xid(gdk)) : xcb_window_t{XCB_WINDOW_NONE};
}

// A toplevel of the given size, shown and mapped.
inline GtkWindow* shown_window(int width, int height, const char* title = "test") {
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, title);
  gtk_window_set_default_size(window, width, height);
  gtk_widget_show_all(GTK_WIDGET(window));
  pump_until([&] {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk != nullptr && gdk_window_is_viewable(gdk) && gtk_widget_get_allocated_width(GTK_WIDGET(window)) == width;
  });
  return window;
}

// Focus through the window manager, as a user's click would move it.
inline bool activate(GtkWindow* window) {
  if (!tool({"xdotool", "windowactivate", std::to_string(xid_of(window))})) return false;
  return pump_until([&] { return gtk_window_is_active(window); });
}

// The open sockets of this process: the extra X connection is one of them.
inline int open_sockets() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target.string().starts_with("socket:")) ++count;
  }
  return count;
}

// Whether a handler is connected to the object's signal (with its detail).
inline bool has_handler(gpointer object, const char* signal, const char* detail = nullptr) {
  guint id = 0;
  GQuark quark = 0;
  if (!g_signal_parse_name(signal, G_OBJECT_TYPE(object), &id, &quark, FALSE)) return false;
  if (detail != nullptr) quark = g_quark_from_string(detail);
  const auto mask = static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | (detail ? G_SIGNAL_MATCH_DETAIL : 0));
  return g_signal_handler_find(object, mask, id, quark, nullptr, nullptr, nullptr) != 0;
}

}  // namespace vexo_platform::testing
