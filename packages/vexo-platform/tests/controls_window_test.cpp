// The native window controls on real GTK windows under Xvfb and the test
// window manager: the hints, the bounding shape as the server keeps it, and
// the resize drags the window manager is asked for.
#include <xcb/shape.h>

#include "test_support/env_scope.hpp"
#include "vexo_platform/backend.hpp"
#include "vexo_platform/controls.hpp"
#include "x_desktop.hpp"

namespace vexo_platform::caption {
namespace {

using namespace vexo_platform::testing;
using test_support::EnvScope;

// The covered span of each row of a bounding shape: first and one past the
// last pixel, or none when the row is empty or broken.
std::vector<std::optional<std::pair<int, int>>> row_spans(const std::vector<xcb_rectangle_t>& shape, int width,
                                                          int height) {
  std::vector<std::optional<std::pair<int, int>>> spans;
  for (int row = 0; row < height; ++row) {
    std::vector<bool> covered(static_cast<std::size_t>(width), false);
    for (const xcb_rectangle_t& r : shape)
      if (row >= r.y && row < r.y + r.height)
        for (int x = std::max<int>(r.x, 0); x < std::min(r.x + r.width, width); ++x)
          covered[static_cast<std::size_t>(x)] = true;
    int first = 0;
    while (first < width && !covered[static_cast<std::size_t>(first)]) ++first;
    int end = width;
    while (end > first && !covered[static_cast<std::size_t>(end - 1)]) --end;
    bool whole = first < end;
    for (int x = first; x < end; ++x) whole = whole && covered[static_cast<std::size_t>(x)];
    spans.push_back(whole ? std::optional(std::pair{first, end}) : std::nullopt);
  }
  return spans;
}

// What a shape with these corner insets covers, row by row.
std::vector<std::optional<std::pair<int, int>>> rounded(int width, int height, const std::vector<int>& insets) {
  std::vector<std::optional<std::pair<int, int>>> spans(static_cast<std::size_t>(height), std::pair{0, width});
  for (std::size_t i = 0; i < insets.size(); ++i) {
    spans[i] = std::pair{insets[i], width - insets[i]};
    spans[static_cast<std::size_t>(height) - 1 - i] = std::pair{insets[i], width - insets[i]};
  }
  return spans;
}

class Controls : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::string> atoms = base_atoms();
    atoms.push_back("_KDE_NET_WM_SHADOW");
    wm_ = std::make_unique<WindowManager>(atoms, logs_.path());
    ASSERT_TRUE(wm_->ready()) << wm_->log();
  }
  void TearDown() override {
    for (GtkWindow* window : windows_) gtk_widget_destroy(GTK_WIDGET(window));
    settle();
  }
  GtkWindow* window(int width, int height) {
    windows_.push_back(shown_window(width, height));
    return windows_.back();
  }
  // GDK hands a toplevel's shape to the server when it next paints the
  // window; the page repaints itself, this test window is asked to.
  static void repaint(GtkWindow* w) {
    gtk_widget_queue_draw(GTK_WIDGET(w));
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(w));
    const gint64 frame = clock != nullptr ? gdk_frame_clock_get_frame_counter(clock) : 0;
    pump_until([&] { return clock == nullptr || gdk_frame_clock_get_frame_counter(clock) > frame; });
    settle();
  }
  std::optional<std::vector<xcb_rectangle_t>> shape(GtkWindow* w) {
    repaint(w);
    return x_.bounding_shape(xid_of(w));
  }
  // Waits until the shape covers the rows as `expected` has them.
  ::testing::AssertionResult shaped_as(GtkWindow* w, int width, int height, const std::vector<int>& insets) {
    std::vector<std::optional<std::pair<int, int>>> seen;
    const auto expected = rounded(width, height, insets);
    pump_until([&] {
      repaint(w);
      auto now = x_.bounding_shape(xid_of(w));
      if (!now) return false;
      seen = row_spans(*now, width, height);
      return seen == expected;
    });
    if (seen == expected) return ::testing::AssertionSuccess();
    auto out = ::testing::AssertionFailure() << "rows:";
    for (const auto& span : seen) {
      if (span) out << " " << span->first << "-" << span->second;
      else out << " none";
    }
    return out;
  }

  h::TempFolder logs_{"vexo-platform-logs"};
  std::unique_ptr<WindowManager> wm_;
  XLook x_;
  std::vector<GtkWindow*> windows_;
};

TEST_F(Controls, OnX11TheWindowManagerDrawsNoFrameWhileGtkStillCountsOneDecorated) {
  GtkWindow* w = window(400, 300);
  install_controls(w);
  settle();
  auto hints = x_.property(xid_of(w), "_MOTIF_WM_HINTS");
  ASSERT_TRUE(hints);
  ASSERT_GE(hints->values.size(), 3u);
  EXPECT_EQ(hints->values[0], 0x2u);  // decorations only
  EXPECT_EQ(hints->values[2], 0u);    // none of them
  auto shown = tool({"xprop", "-id", std::to_string(xid_of(w)), "_MOTIF_WM_HINTS"});
  EXPECT_EQ(shown.value_or(""), "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0, 0x0, 0x0\n");
  EXPECT_TRUE(gtk_window_get_decorated(w));
}

TEST_F(Controls, TheShapeRoundsAllFourCornersByTheDesktopsRadius) {
  struct Case {
    const char* desktop;
    int width, height;
    std::vector<int> insets;
  };
  const Case cases[] = {
      {"KDE", 400, 300, {5, 3, 2, 1, 1, 0, 0, 0}},
      {"ubuntu:GNOME", 400, 300, {9, 6, 5, 4, 3, 2, 1, 1, 1, 0, 0, 0}},
      {"GNOME", 400, 20, {7, 5, 3, 2, 2, 1, 1, 0, 0, 0}},  // m is 10: no middle rows
  };
  for (const Case& c : cases) {
    EnvScope env;
    env.set("XDG_CURRENT_DESKTOP", c.desktop);
    GtkWindow* w = window(c.width, c.height);
    install_controls(w);
    EXPECT_TRUE(shaped_as(w, c.width, c.height, c.insets)) << c.desktop << " " << c.width << "x" << c.height;
  }
}

TEST_F(Controls, AWindowTooNarrowForACornerKeepsItsShape) {
  GtkWindow* w = window(1, 100);
  ASSERT_EQ(gdk_window_get_width(gtk_widget_get_window(GTK_WIDGET(w))), 1);
  install_controls(w);
  EXPECT_FALSE(shape(w));
}

TEST_F(Controls, MaximisedOrFullscreenWindowsHaveNoShapeUntilRestored) {
  GtkWindow* w = window(400, 300);
  install_controls(w);
  const std::vector<int> corners{5, 3, 2, 1, 1, 0, 0, 0};
  ASSERT_TRUE(shaped_as(w, 400, 300, corners));

  gtk_window_maximize(w);
  EXPECT_TRUE(pump_until([&] { return gtk_window_is_maximized(w) && !shape(w); }));
  gtk_window_unmaximize(w);
  ASSERT_TRUE(pump_until([&] { return !gtk_window_is_maximized(w); }));
  EXPECT_TRUE(shaped_as(w, 400, 300, corners)) << "after restoring";

  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  gtk_window_fullscreen(w);
  EXPECT_TRUE(pump_until([&] {
    return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) && !shape(w);
  }));
  gtk_window_unfullscreen(w);
  EXPECT_TRUE(shaped_as(w, 400, 300, corners)) << "after leaving fullscreen";
}

// Presses through the server, and what the window manager was asked for.
class Presses : public Controls {
 protected:
  void SetUp() override {
    Controls::SetUp();
    // The page fills the window and sees what reaches it; its size request
    // keeps the window at 400 by 300 when it is made fixed in size.
    w_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    windows_.push_back(w_);
    GtkWidget* page = gtk_event_box_new();
    gtk_widget_set_size_request(page, 400, 300);
    gtk_container_add(GTK_CONTAINER(w_), page);
    g_signal_connect(page, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer seen) {
                       static_cast<std::vector<int>*>(seen)->push_back(static_cast<int>(event->button));
                       return FALSE;
                     }),
                     &page_presses_);
    gtk_widget_show_all(GTK_WIDGET(w_));
    ASSERT_TRUE(pump_until([&] {
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w_));
      return gdk != nullptr && gdk_window_is_viewable(gdk) && gtk_widget_get_allocated_width(GTK_WIDGET(w_)) == 400;
    }));
  }

  void click(int x, int y, int button) {
    ASSERT_TRUE(tool({"xdotool", "mousemove", "--window", std::to_string(xid_of(w_)), std::to_string(x),
                      std::to_string(y), "click", std::to_string(button)}));
  }

  // The drag one press starts, or none. A press at the north-east corner
  // follows it; the window manager handles requests in order, so once that
  // one's drag is logged, the first press's would be too.
  std::optional<int> drag_of(int x, int y, int button) {
    constexpr int NORTH_EAST = 2;
    const std::size_t before = wm_->drags().size();
    click(x, y, button);
    click(396, 3, 1);
    pump_until([&] {
      auto drags = wm_->drags();
      return drags.size() > before && drags.back() == NORTH_EAST;
    });
    auto drags = wm_->drags();
    std::vector<int> fresh(drags.begin() + static_cast<std::ptrdiff_t>(before), drags.end());
    if (fresh == std::vector<int>{NORTH_EAST}) return std::nullopt;
    if (fresh.size() == 2 && fresh[1] == NORTH_EAST) return fresh[0];
    ADD_FAILURE() << "unexpected drags for (" << x << "," << y << ") button " << button << ":\n" << wm_->log();
    return -1;
  }

  GtkWindow* w_ = nullptr;
  std::vector<int> page_presses_;
};

TEST_F(Presses, ThePrimaryButtonAtAnEdgeStartsThatEdgesResize) {
  install_controls(w_);
  struct Case {
    int x, y, button;
    std::optional<int> direction;  // _NET_WM_MOVERESIZE's numbering
  };
  const Case cases[] = {
      {3, 3, 1, 0},        // north-west
      {3, 10, 1, 0},       // still north-west: the 14-pixel corner zone
      {3, 100, 1, 7},      // west
      {200, 297, 1, 5},    // south
      {396, 150, 1, 3},    // east
      {395, 290, 1, 4},    // south-east
      {200, 100, 1, {}},   // inside the band: nothing
      {200, 3, 1, 1},      // north
      {3, 295, 1, 6},      // south-west
  };
  for (const Case& c : cases) {
    page_presses_.clear();
    EXPECT_EQ(drag_of(c.x, c.y, c.button), c.direction) << c.x << "," << c.y;
  }
}

TEST_F(Presses, ASecondInstallAddsNothing) {
  const int sockets = open_sockets();
  install_controls(w_);
  install_controls(w_);
  EXPECT_EQ(open_sockets(), sockets + 1);  // one shadow connection
  EXPECT_EQ(drag_of(3, 100, 1), 7);        // one drag, not two
}

TEST_F(Presses, OtherButtonsReachThePage) {
  install_controls(w_);
  EXPECT_EQ(drag_of(3, 3, 3), std::nullopt);
  EXPECT_TRUE(pump_until([&] { return !page_presses_.empty(); }));
  EXPECT_EQ(page_presses_.front(), 3);
}

TEST_F(Presses, AWindowThatIsNotResizableStartsNothing) {
  install_controls(w_);
  gtk_window_set_resizable(w_, FALSE);
  settle();
  const std::size_t before = wm_->drags().size();
  click(3, 3, 1);
  click(200, 100, 3);  // reaches the page once the first press was handled
  ASSERT_TRUE(pump_until([&] { return !page_presses_.empty() && page_presses_.back() == 3; }));
  // Resizable again, the same press starts a drag, and the window manager
  // logs it after anything the first press could have asked for.
  gtk_window_set_resizable(w_, TRUE);
  settle();
  click(3, 3, 1);
  ASSERT_TRUE(pump_until([&] { return wm_->drags().size() > before; }));
  auto drags = wm_->drags();
  EXPECT_EQ(drags.size(), before + 1) << wm_->log();
}

TEST_F(Presses, OnAnotherBackEndTheWindowIsUndecoratedUnshapedAndStillResizes) {
  {
    backend::AsIfNotX11 not_x11;
    install_controls(w_);
    EXPECT_FALSE(gtk_window_get_decorated(w_));
    EXPECT_FALSE(shape(w_));
    EXPECT_EQ(drag_of(3, 100, 1), 7);
    EXPECT_FALSE(shape(w_));
  }
  EXPECT_FALSE(x_.property(xid_of(w_), "_KDE_NET_WM_SHADOW"));
}

TEST_F(Controls, ADestroyedWindowLeavesNoHandlerThatTouchesIt) {
  GtkWindow* w = shown_window(300, 200);
  GtkWindow* other = window(100, 100);
  install_controls(w);
  ASSERT_TRUE(activate(w));
  ASSERT_TRUE(pump_until([&] { return x_.property(xid_of(w), "_KDE_NET_WM_SHADOW").has_value(); }));
  GObject* held = G_OBJECT(g_object_ref(w));
  gtk_widget_destroy(GTK_WIDGET(w));
  settle();
  // Focus moves and a configure arrives for what is left of the window.
  ASSERT_TRUE(activate(other));
  GdkEvent* configure = gdk_event_new(GDK_CONFIGURE);
  configure->configure.width = 10;
  configure->configure.height = 10;
  gboolean handled = FALSE;
  g_signal_emit_by_name(held, "configure-event", configure, &handled);
  GdkEvent* state = gdk_event_new(GDK_WINDOW_STATE);
  g_signal_emit_by_name(held, "window-state-event", state, &handled);
  gdk_event_free(configure);
  gdk_event_free(state);
  settle();
  g_object_unref(held);
  settle();
  ASSERT_TRUE(activate(other));
}

}  // namespace
}  // namespace vexo_platform::caption
