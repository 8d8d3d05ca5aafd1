// The shadow on real GTK windows under Xvfb and the test window manager: the
// property and its pixmaps as the server holds them, the theme's shadow and
// the built-in one, and the shadow following focus, state, theme and desktop.
#include <cmath>
#include <set>

#include "test_support/env_scope.hpp"
#include "vexo_platform/backend.hpp"
#include "vexo_platform/caption.hpp"
#include "vexo_platform/shadow.hpp"
#include "x_desktop.hpp"

namespace vexo_platform::shadow {
namespace {

using namespace vexo_platform::testing;
using test_support::EnvScope;

// Each test starts its own window manager, opens windows through window() and reads the results
// over x_, a connection apart from GTK's. What the tests see is therefore the server's state, not
// the shadow code's own idea of it.
class ShadowWindow : public ::testing::Test {
 protected:
  void start_wm(bool with_shadow_atom) {
    std::vector<std::string> atoms = base_atoms();
    // Whether this atom is announced decides if install() does anything at all, so it has to be
    // settled before a test calls install().
    if (with_shadow_atom) atoms.push_back("_KDE_NET_WM_SHADOW");
    wm_ = std::make_unique<WindowManager>(atoms, logs_.path());
    ASSERT_TRUE(wm_->ready()) << wm_->log();
  }
  void TearDown() override {
    // Everything in windows_ is destroyed here, so a window that a test destroys itself must not
    // be in the list.
    for (GtkWindow* window : windows_) gtk_widget_destroy(GTK_WIDGET(window));
    settle();
    // The theme is a setting of the whole process and would otherwise carry over into the next
    // test.
    set_theme("Adwaita");
  }
  GtkWindow* window(int width = 300, int height = 200, const char* title = "test") {
    windows_.push_back(shown_window(width, height, title));
    return windows_.back();
  }
  static void set_theme(const char* name) { g_object_set(gtk_settings_get_default(), "gtk-theme-name", name, nullptr); }

  std::optional<XLook::Property> shadow_property(GtkWindow* w) { return x_.property(xid_of(w), "_KDE_NET_WM_SHADOW"); }
  std::vector<std::uint32_t> pixmaps(GtkWindow* w) {
    auto p = shadow_property(w);
    // The property holds eight pixmap ids followed by four paddings. An absent property or one of
    // another length gives an empty list, which callers use as "no shadow yet".
    if (!p || p->values.size() != 12) return {};
    return {p->values.begin(), p->values.begin() + 8};
  }
  // Waits until the property names pixmaps other than `old`.
  bool refreshed(GtkWindow* w, const std::vector<std::uint32_t>& old) {
    return pump_until([&] {
      // Compares ids, not pixels. A property that is briefly absent does not count as refreshed.
      auto now = pixmaps(w);
      return !now.empty() && now != old;
    });
  }
  // Tile `index` of the property, alpha by alpha.
  std::vector<int> tile_alphas(GtkWindow* w, std::size_t index) {
    auto ids = pixmaps(w);
    if (ids.empty()) return {};
    // The size comes from the server, so the list's length also tells a caller how large the tile
    // really is.
    auto g = x_.geometry(ids[index]);
    return x_.alphas(ids[index], g.width, g.height);
  }

  // Declared before wm_ so that it is destroyed after it: the window manager logs into this
  // folder.
  h::TempFolder logs_{"vexo-platform-logs"};
  std::unique_ptr<WindowManager> wm_;
  XLook x_;
  std::vector<GtkWindow*> windows_;
};

TEST_F(ShadowWindow, ThePropertyNamesEightPixmapsAndThePadding) {
  start_wm(true);
  GtkWindow* w = window();
  // Counted once the window is up and before install(), so the one extra socket afterwards is the
  // shadow's own connection.
  const int sockets = open_sockets();
  install(w);
  ASSERT_TRUE(pump_until([&] { return shadow_property(w).has_value(); }));
  EXPECT_EQ(open_sockets(), sockets + 1);

  const unsigned scale = clamp_scale(gtk_widget_get_scale_factor(GTK_WIDGET(w)));
  const char* forced = std::getenv("GDK_SCALE");
  if (forced != nullptr) {
    // GDK_SCALE is compared with the clamped scale, so this holds for forced values from 1 to 4.
    EXPECT_EQ(std::to_string(scale), forced);
  }
  auto property = shadow_property(w);
  EXPECT_EQ(property->type, XCB_ATOM_CARDINAL);
  EXPECT_EQ(property->format, 32);
  ASSERT_EQ(property->values.size(), 12u);
  // The paddings are in device pixels: 64 at scale 1, 128 at scale 2.
  for (std::size_t i = 8; i < 12; ++i) EXPECT_EQ(property->values[i], 64 * scale) << i;

  // Even indexes are the edges, one pixel thick, and odd ones the 80-pixel corners. Index 0 is the
  // top edge and 7 the top-left corner.
  const int sizes[8][2] = {{1, 80}, {80, 80}, {80, 1}, {80, 80}, {1, 80}, {80, 80}, {80, 1}, {80, 80}};
  std::set<std::uint32_t> distinct;
  for (std::size_t i = 0; i < 8; ++i) {
    auto g = x_.geometry(property->values[i]);
    EXPECT_EQ(g.error, 0) << i;
    EXPECT_EQ(g.depth, 32) << i;
    EXPECT_EQ(g.width, sizes[i][0] * static_cast<int>(scale)) << i;
    EXPECT_EQ(g.height, sizes[i][1] * static_cast<int>(scale)) << i;
    distinct.insert(property->values[i]);
  }
  // Tiles of equal size must still have pixmaps of their own.
  EXPECT_EQ(distinct.size(), 8u);
}

TEST_F(ShadowWindow, WithoutTheAtomThereIsNoShadowAndNothingStaysConnected) {
  start_wm(false);
  GtkWindow* w = window();
  const int sockets = open_sockets();
  install(w);
  EXPECT_EQ(open_sockets(), sockets);
  EXPECT_FALSE(has_handler(w, "notify", "is-active"));
  EXPECT_FALSE(has_handler(w, "notify", "scale-factor"));
  EXPECT_FALSE(has_handler(gtk_settings_get_default(), "notify", "gtk-theme-name"));
  // A focus change would set off a refresh if a handler had been left behind, so the property is
  // looked for after one.
  ASSERT_TRUE(activate(w));
  settle();
  EXPECT_FALSE(shadow_property(w));
}

TEST_F(ShadowWindow, AnUnrealisedWindowOrAnotherBackEndGetsNothing) {
  start_wm(true);
  const int sockets = open_sockets();
  GtkWindow* unrealised = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  windows_.push_back(unrealised);
  // The window has no X window yet, so there is nothing to put a property on. Showing it
  // afterwards must not bring a shadow either.
  install(unrealised);
  EXPECT_FALSE(has_handler(unrealised, "notify", "is-active"));
  gtk_widget_show(GTK_WIDGET(unrealised));
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(unrealised)); }));

  GtkWindow* elsewhere = window();
  {
    // Lives in a block of its own so that it covers the install() call and is gone before the
    // checks.
    backend::AsIfNotX11 not_x11;
    install(elsewhere);
  }
  EXPECT_FALSE(has_handler(elsewhere, "notify", "is-active"));
  EXPECT_EQ(open_sockets(), sockets);
  settle();
  EXPECT_FALSE(shadow_property(unrealised));
  EXPECT_FALSE(shadow_property(elsewhere));
}

TEST_F(ShadowWindow, ABareThemeGetsTheBuiltInShadowWhichFollowsFocus) {
  start_wm(true);
  // Set before install(), so the first shadow made is already the built-in one.
  set_theme("Flat");
  GtkWindow* w = window();
  GtkWindow* other = window(100, 100, "other");
  ASSERT_TRUE(activate(w));
  install(w);
  ASSERT_TRUE(pump_until([&] { return !pixmaps(w).empty(); }));
  // The expected rows are device pixels at scale 1; at scale 2 the same places would lie at twice
  // the index.
  if (clamp_scale(gtk_widget_get_scale_factor(GTK_WIDGET(w))) != 1) GTEST_SKIP() << "rows are counted at scale 1";

  struct Expected {
    const char* focus;
    int edge, row60, row0;
  };
  for (const Expected& expected : {Expected{"active", 82, 62, 0}, Expected{"inactive", 48, 37, 0}}) {
    if (std::string(expected.focus) == "inactive") {
      // Taken before the focus moves. Taken later, it might already hold the new ids, and
      // refreshed() would wait in vain.
      auto before = pixmaps(w);
      ASSERT_TRUE(activate(other));
      ASSERT_TRUE(refreshed(w, before));
      EXPECT_FALSE(gtk_window_is_active(w));
    }
    // The top tile is one pixel wide at scale 1, so the index into the list is the row.
    std::vector<int> top = tile_alphas(w, 0);
    ASSERT_EQ(top.size(), 80u);
    for (int row = 67; row <= 79; ++row) EXPECT_EQ(top[row], expected.edge) << expected.focus << " row " << row;
    EXPECT_EQ(top[60], expected.row60) << expected.focus;
    EXPECT_EQ(top[0], expected.row0) << expected.focus;
  }
}

TEST_F(ShadowWindow, AThemeThatDrawsAShadowKeepsItsPixels) {
  start_wm(true);
  GtkWindow* w = window();
  ASSERT_TRUE(activate(w));
  install(w);
  ASSERT_TRUE(pump_until([&] { return !pixmaps(w).empty(); }));
  const unsigned scale = clamp_scale(gtk_widget_get_scale_factor(GTK_WIDGET(w)));
  std::vector<int> top = tile_alphas(w, 0);
  // Made with the same scale, focus and corner radius as the window's shadow, so a difference can
  // only come from the theme.
  std::vector<std::uint32_t> built_in_words = cut(fallback(scale, true, caption::corner_radius()), scale, TILES[0]);
  std::vector<int> built_in;
  for (std::uint32_t word : built_in_words) built_in.push_back(static_cast<int>(word >> 24));
  ASSERT_EQ(top.size(), built_in.size());
  EXPECT_NE(top, built_in);
  // GTK's own theme casts its shadow into the top margin.
  int darkest = 0;
  // The tile is scale pixels wide, so row * scale is the first pixel of a row. At scale 2 this
  // reads 126 rows, at indexes 0, 2, 4 up to 250.
  for (std::size_t row = 0; row < 63 * scale; ++row) darkest = std::max(darkest, top[row * scale]);
  // Alpha 2 is also the faintest value that holds_shadow() accepts in the probe's test.
  EXPECT_GE(darkest, 2);

  // Switching to a theme without one brings the built-in shadow.
  auto before = pixmaps(w);
  set_theme("Flat");
  ASSERT_TRUE(refreshed(w, before));
  if (scale == 1) {
    // Row 70 lies in the level stretch from 67 to 79, where the active built-in shadow has alpha
    // 82.
    EXPECT_EQ(tile_alphas(w, 0)[70], 82);
  }
}

TEST_F(ShadowWindow, MaximisingDropsThePropertyAndRestoringNamesNewPixmaps) {
  start_wm(true);
  GtkWindow* w = window();
  install(w);
  ASSERT_TRUE(pump_until([&] { return !pixmaps(w).empty(); }));
  const std::vector<std::uint32_t> old = pixmaps(w);

  gtk_window_maximize(w);
  // Waits for both, since GTK's state and the property on the server need not change at the same
  // moment.
  ASSERT_TRUE(pump_until([&] { return gtk_window_is_maximized(w) && !shadow_property(w); })) << wm_->log();
  for (std::uint32_t id : old) EXPECT_EQ(x_.geometry(id).error, 0) << "kept while maximised";

  gtk_window_unmaximize(w);
  ASSERT_TRUE(refreshed(w, old));
  const std::vector<std::uint32_t> now = pixmaps(w);
  // New ids alone could still include some old ones, as refreshed() only asks for a different
  // list. Here none may be reused.
  for (std::uint32_t id : now) EXPECT_EQ(std::count(old.begin(), old.end(), id), 0);
  for (std::uint32_t id : old) EXPECT_EQ(x_.geometry(id).error, XCB_DRAWABLE) << "BadDrawable for " << id;
}

// The built-in shadow's corner at (64, 67) of the top-left tile, and where
// the theme's hard shadow meets the rounded box on the tile's diagonal.
TEST_F(ShadowWindow, TheCornerRadiusFollowsTheDesktop) {
  start_wm(true);
  GtkWindow* w = window();
  ASSERT_TRUE(activate(w));
  install(w);
  ASSERT_TRUE(pump_until([&] { return !pixmaps(w).empty(); }));
  if (clamp_scale(gtk_widget_get_scale_factor(GTK_WIDGET(w))) != 1) GTEST_SKIP() << "pixels are read at scale 1";

  struct Desktop {
    const char* name;
    double radius;
    int built_in_corner;
  };
  for (const Desktop& desktop : {Desktop{"GNOME", 12, 72}, Desktop{"KDE", 8, 78}}) {
    EnvScope env;
    // Changing the variable notifies nobody; the theme change below is what brings the refresh
    // that picks up the new radius.
    env.set("XDG_CURRENT_DESKTOP", desktop.name);
    for (const char* theme : {"Flat", "Spread"}) {
      auto before = pixmaps(w);
      set_theme(theme);
      ASSERT_TRUE(refreshed(w, before)) << desktop.name << " " << theme;
      std::vector<int> corner = tile_alphas(w, 7);
      // The top-left corner tile is 80 by 80, row-major, so (64, 67) is found at 67 * 80 + 64 =
      // 5424.
      ASSERT_EQ(corner.size(), 6400u);
      if (std::string(theme) == "Flat") {
        EXPECT_EQ(corner[67 * 80 + 64], desktop.built_in_corner) << desktop.name;
      } else {
        // The shadow covers the diagonal from the spread's edge up to the box's
        // rounded corner, at 64 + r - r/sqrt(2) on each axis.
        double covered = 0;
        // A fully covered pixel adds 1 and a partly covered one its share, so 60 + covered is the
        // place where the shadow ends on the diagonal, to a fraction of a pixel.
        for (int i = 60; i < 80; ++i) covered += corner[i * 80 + i] / 255.0;
        const double edge = 64 + desktop.radius - desktop.radius / std::sqrt(2.0);
        // Radius 12 puts the edge at about 67.5 and radius 8 at about 66.3. The tolerance is well
        // below that gap, so one radius cannot pass for the other.
        EXPECT_NEAR(60 + covered, edge, 0.35) << desktop.name;
      }
    }
  }
}

TEST_F(ShadowWindow, ARefusedRequestFreesWhatTheRefreshMadeAndKeepsTheOldTiles) {
  start_wm(true);
  GtkWindow* w = window();
  // Connects directly rather than through install(), so the test decides when a refresh runs and
  // can see its result.
  std::optional<Shadow> shadow = Shadow::connect(w);
  ASSERT_TRUE(shadow);
  ASSERT_TRUE(shadow->refresh(w));
  const std::vector<std::uint32_t> old = shadow->pixmaps();
  ASSERT_EQ(pixmaps(w), old);

  std::vector<std::uint32_t> made;
  // Notes each pixmap offered for upload and refuses at tile 3. Tiles 0 to 3 have been made by
  // then, hence the four ids expected below.
  shadow->refuse_upload = [&](std::size_t tile, std::uint32_t pixmap) {
    made.push_back(pixmap);
    return tile == 3;
  };
  Result refused = shadow->refresh(w);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("PutImage"), std::string::npos) << refused.error();
  EXPECT_EQ(shadow->pixmaps(), old);
  // The object's own list and the property on the server must agree on the old tiles, or the
  // window manager would be pointed at freed pixmaps.
  EXPECT_EQ(pixmaps(w), old);
  ASSERT_EQ(made.size(), 4u);
  // The shadow's requests travel on a connection of its own, which the
  // server may serve after this test's own: wait for the frees to land.
  auto all_freed = [&](const std::vector<std::uint32_t>& ids) {
    return pump_until([&] {
      for (std::uint32_t id : ids)
        if (x_.geometry(id).error != XCB_DRAWABLE) return false;
      return true;
    });
  };
  EXPECT_TRUE(all_freed(made));
  for (std::uint32_t id : old) EXPECT_EQ(x_.geometry(id).error, 0) << id;

  // The next refresh that goes through replaces and frees the old tiles.
  shadow->refuse_upload = nullptr;
  ASSERT_TRUE(shadow->refresh(w));
  EXPECT_NE(shadow->pixmaps(), old);
  EXPECT_TRUE(all_freed(old));
}

TEST_F(ShadowWindow, DestroyingTheWindowDropsTheShadowBeforeAQueuedRefresh) {
  start_wm(true);
  // With an extra reference the window object outlives its destruction and can still emit signals;
  // without one it may be gone at once.
  for (bool still_referenced : {true, false}) {
    const int sockets = open_sockets();
    // Not opened through window(), because this test destroys it itself.
    GtkWindow* w = shown_window(200, 150);
    install(w);
    ASSERT_TRUE(pump_until([&] { return !pixmaps(w).empty(); }));
    ASSERT_EQ(open_sockets(), sockets + 1);
    GObject* held = still_referenced ? G_OBJECT(g_object_ref(w)) : nullptr;

    // A state change queues a refresh for the next idle moment...
    GdkEvent* state = gdk_event_new(GDK_WINDOW_STATE);
    // gdk_event_free() drops the event's reference to the GDK window, so the event needs one of
    // its own.
    state->window_state.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(w))));
    gboolean handled = FALSE;
    g_signal_emit_by_name(w, "window-state-event", state, &handled);
    gdk_event_free(state);
    // ...and the window goes first.
    gtk_widget_destroy(GTK_WIDGET(w));
    // Checked before the main loop runs again: the connection must close during the destruction
    // itself, not in some later callback.
    EXPECT_EQ(open_sockets(), sockets) << still_referenced;
    // Runs the idle work still queued, which is where a refresh that had not been cancelled would
    // touch the destroyed window.
    settle();
    if (held != nullptr) {
      // Signals that still reach the destroyed window find no shadow.
      g_object_notify(held, "is-active");
      g_object_notify(G_OBJECT(gtk_settings_get_default()), "gtk-theme-name");
      settle();
      g_object_unref(held);
    }
    settle();
  }
}

}  // namespace
}  // namespace vexo_platform::shadow
