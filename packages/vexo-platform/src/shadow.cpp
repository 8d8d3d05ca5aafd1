/*
 * Draws a window's shadow and hands it to KWin through the X server. install is the way in:
 * Shadow::connect checks that a shadow is possible, refresh renders a canvas from the theme or the
 * built-in formula, and upload turns it into pixmaps and names them in the window's property. The
 * signal handlers share one Cell holding the Shadow and call refresh again when activity, state,
 * scale or theme changes. Destroying the window empties the Cell, so a callback that comes late
 * finds nothing to do.
 */
#include "vexo_platform/shadow.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "vexo_platform/backend.hpp"
#include "vexo_platform/caption.hpp"

namespace vexo_platform::shadow {
namespace {

constexpr const char* SHADOW_ATOM = "_KDE_NET_WM_SHADOW";
constexpr const char* SUPPORTED_ATOM = "_NET_SUPPORTED";

std::uint8_t alpha_of(std::uint32_t pixel) { return static_cast<std::uint8_t>(pixel >> 24); }

// xcb hands out replies and errors with malloc.
template <class T>
using Owned = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Owned<T> owned(T* pointer) {
  return Owned<T>(pointer, &std::free);
}

std::string request_failed(const char* request, const xcb_generic_error_t& error) {
  return std::string("X request ") + request + " failed with error " + std::to_string(error.error_code);
}

// Waits for a checked request's outcome.
Result check(xcb_connection_t* connection, xcb_void_cookie_t cookie, const char* request) {
  // A null answer means success but also comes back from a broken connection, so the connection is
  // tested as well.
  if (auto error = owned(xcb_request_check(connection, cookie))) return std::unexpected(request_failed(request, *error));
  if (int failed = xcb_connection_has_error(connection))
    return std::unexpected(std::string("X connection failed (") + std::to_string(failed) + ")");
  return {};
}

Result flush(xcb_connection_t* connection) {
  if (xcb_flush(connection) <= 0) return std::unexpected(std::string("X connection failed while flushing"));
  return {};
}

std::optional<xcb_atom_t> intern(xcb_connection_t* connection, xcb_intern_atom_cookie_t cookie) {
  auto reply = owned(xcb_intern_atom_reply(connection, cookie, nullptr));
  if (!reply) return std::nullopt;
  return reply->atom;
}

// The number is the one xcb_connect took from the display name; null when the server has no such
// screen.
xcb_screen_t* screen_number(xcb_connection_t* connection, int number) {
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  return screens.rem > 0 ? screens.data : nullptr;
}

bool has_depth_32(xcb_screen_t* screen) {
  for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem > 0; xcb_depth_next(&depths))
    if (depths.data->depth == 32) return true;
  return false;
}

bool lists_atom(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t list, xcb_atom_t wanted) {
  // The length 4096 counts 32-bit words, so atoms beyond the first 4096 are not seen. A missing
  // property has format 0 and is refused below; one of another type comes back with no value and
  // so with a count of 0.
  auto reply = owned(xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, root, list, XCB_ATOM_ATOM, 0, 4096), nullptr));
  if (!reply || reply->format != 32) return false;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
  const int count = xcb_get_property_value_length(reply.get()) / 4;
  return std::find(atoms, atoms + count, wanted) != atoms + count;
}

bool maximised_or_fullscreen(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  const bool fullscreen = gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return gtk_window_is_maximized(window) || fullscreen;
}

// The theme's decoration, as a client-side caption would have it, rendered
// around the canvas's box.
std::expected<std::vector<std::uint32_t>, std::string> render_theme(GtkWindow* window, unsigned scale,
                                                                    unsigned radius) {
  // The path stands for a decoration node inside a window of class "csd", which is what theme
  // rules for client-side shadows select on. No such widget has to exist.
  GtkWidgetPath* path = gtk_widget_path_new();
  gtk_widget_path_append_type(path, GTK_TYPE_WINDOW);
  gtk_widget_path_iter_add_class(path, 0, "csd");
  gtk_widget_path_append_type(path, GTK_TYPE_WIDGET);
  gtk_widget_path_iter_set_object_name(path, 1, "decoration");
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
  if (screen == nullptr) {
    gtk_widget_path_unref(path);
    return std::unexpected(std::string("Window has no screen"));
  }
  GtkStyleContext* context = gtk_style_context_new();
  gtk_style_context_set_screen(context, screen);
  gtk_style_context_set_path(context, path);
  gtk_widget_path_unref(path);

  GtkCssProvider* provider = gtk_css_provider_new();
  // Application priority outranks the theme, so the shadow follows the caption's corner radius
  // whatever radius the theme sets.
  const std::string css = "decoration { border-radius: " + std::to_string(radius) + "px; }";
  GError* error = nullptr;
  if (!gtk_css_provider_load_from_data(provider, css.c_str(), -1, &error)) {
    std::string text = error != nullptr ? error->message : "the theme CSS did not load";
    if (error != nullptr) g_error_free(error);
    g_object_unref(provider);
    g_object_unref(context);
    return std::unexpected(std::move(text));
  }
  gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
  // An inactive window takes the theme's backdrop rules, which is why a change of activity needs a
  // new rendering.
  gtk_style_context_set_state(context,
                              gtk_window_is_active(window) ? GTK_STATE_FLAG_NORMAL : GTK_STATE_FLAG_BACKDROP);

  const int side = static_cast<int>(CANVAS * scale);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
  auto cairo_failed = [&](cairo_status_t status) {
    cairo_surface_destroy(surface);
    g_object_unref(context);
    return std::unexpected(std::string("cairo: ") + cairo_status_to_string(status));
  };
  if (cairo_status_t status = cairo_surface_status(surface); status != CAIRO_STATUS_SUCCESS)
    return cairo_failed(status);
  cairo_t* cr = cairo_create(surface);
  if (cairo_status_t status = cairo_status(cr); status != CAIRO_STATUS_SUCCESS) {
    cairo_destroy(cr);
    return cairo_failed(status);
  }
  // Drawing is in logical pixels from here: 64 + 129 + 64 fills the 257 of the canvas at each
  // scale, and the theme's outer shadow falls into the margin.
  cairo_scale(cr, scale, scale);
  gtk_render_background(context, cr, MARGIN, MARGIN, BOX, BOX);
  cairo_destroy(cr);
  g_object_unref(context);
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  if (data == nullptr) return cairo_failed(cairo_surface_status(surface));
  const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
  const auto n = static_cast<std::size_t>(side);
  // Cairo's rows may be padded to a longer stride, so they are copied one by one into a canvas
  // without gaps, which cut and holds_shadow index by side alone.
  std::vector<std::uint32_t> canvas(n * n);
  for (std::size_t row = 0; row < n; ++row)
    std::memcpy(canvas.data() + row * n, data + row * stride, n * sizeof(std::uint32_t));
  cairo_surface_destroy(surface);
  return canvas;
}

// Pixel words as the server reads a ZPixmap image of depth 32.
std::vector<std::uint8_t> image_bytes(std::span<const std::uint32_t> pixels, bool msb_first) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(pixels.size() * 4);
  for (std::uint32_t pixel : pixels) {
    for (int i = 0; i < 4; ++i) {
      // The pixel 0x50000000 goes out as 50 00 00 00 for a server that reads the most significant
      // byte first, and as 00 00 00 50 otherwise, whatever this machine's own byte order.
      const int shift = msb_first ? 24 - 8 * i : 8 * i;
      bytes.push_back(static_cast<std::uint8_t>(pixel >> shift));
    }
  }
  return bytes;
}

}  // namespace

unsigned clamp_scale(int factor) { return static_cast<unsigned>(std::clamp(factor, 1, 4)); }

// dx and dy measure how far a pixel lies outside the box shrunk by the radius; their hypotenuse
// less the radius is the distance d to the rounded edge, and 0 inside it. The box spans 64 to 193
// across and 67 to 196 down. With radius 8, an active window and column 50 of the middle row, dx
// is 72 - 50.5 = 21.5, dy is 0 and d is 13.5, so alpha is 81.6 · exp(-1.215), about 24.
std::vector<std::uint32_t> fallback(unsigned scale, bool active, double radius) {
  const std::size_t side = CANVAS * static_cast<std::size_t>(scale);
  const double intensity = active ? 255.0 * 0.32 : 255.0 * 0.19;
  const double r = radius;
  std::vector<std::uint32_t> canvas(side * side);
  for (std::size_t row = 0; row < side; ++row) {
    // The integer division gives all device pixels of one logical pixel the same sample, so the
    // shadow has the same size at each scale.
    const double y = static_cast<double>(row / scale) + 0.5;
    const double dy = std::max({r + 67.0 - y, y - (196.0 - r), 0.0});
    for (std::size_t col = 0; col < side; ++col) {
      const double x = static_cast<double>(col / scale) + 0.5;
      const double dx = std::max({r + 64.0 - x, x - (193.0 - r), 0.0});
      const double d = std::max(std::hypot(dx, dy) - r, 0.0);
      const auto alpha = static_cast<std::uint32_t>(std::lround(intensity * std::exp(-(d * d) / 150.0)));
      // Black stays zero in premultiplied colour, so the alpha byte alone makes the pixel.
      canvas[row * side + col] = alpha << 24;
    }
  }
  return canvas;
}

bool holds_shadow(std::span<const std::uint32_t> canvas, unsigned scale) {
  const std::size_t n = CANVAS * static_cast<std::size_t>(scale);
  if (canvas.size() < n * n) return false;
  const std::size_t c = n / 2;
  for (std::size_t k = 0; k < (MARGIN - 1) * static_cast<std::size_t>(scale); ++k) {
    if (alpha_of(canvas[k * n + c]) >= 2 || alpha_of(canvas[c * n + k]) >= 2 ||
        alpha_of(canvas[(n - 1 - k) * n + c]) >= 2)
      return true;
  }
  return false;
}

// The canvas must hold the full (257·scale)² words; nothing is checked here. The right tile {177,
// 128, 80, 1} at scale 2 takes rows 256 and 257 of 514 words each, 160 words from column 354.
std::vector<std::uint32_t> cut(std::span<const std::uint32_t> canvas, unsigned scale, const Tile& tile) {
  const std::size_t n = CANVAS * static_cast<std::size_t>(scale);
  const std::size_t width = tile.width * scale, height = tile.height * scale;
  std::vector<std::uint32_t> pixels;
  pixels.reserve(width * height);
  for (std::size_t row = tile.y * scale; row < (tile.y + tile.height) * scale; ++row) {
    const auto start = canvas.begin() + static_cast<std::ptrdiff_t>(row * n + tile.x * scale);
    pixels.insert(pixels.end(), start, start + static_cast<std::ptrdiff_t>(width));
  }
  return pixels;
}

// An 80 by 80 tile at scale 4 has 320 rows of 1280 bytes, so 46 rows fit in one request: six
// requests of 46 and a last one of 44. A zero width is kept out of the division, and a zero height
// gives no requests.
std::vector<Rows> put_image_rows(unsigned width, unsigned height) {
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
  const auto per_request =
      static_cast<unsigned>(std::max<std::size_t>(row_bytes == 0 ? 1 : PUT_IMAGE_BYTES / row_bytes, 1));
  std::vector<Rows> requests;
  for (unsigned first = 0; first < height; first += per_request)
    requests.push_back({first, std::min(per_request, height - first)});
  return requests;
}

std::optional<Shadow> Shadow::connect(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk == nullptr || !backend::is_x11(gdk_window_get_display(gdk)) || !GDK_IS_X11_WINDOW(gdk))
    return std::nullopt;
  int number = 0;
  // The display's name leads to the same server as the toolkit's connection, and window ids hold
  // across a server's connections. xcb_connect returns an object even when it fails, which still
  // has to be disconnected, so the Shadow takes it before the error test.
  xcb_connection_t* connection = xcb_connect(gdk_display_get_name(gdk_window_get_display(gdk)), &number);
  Shadow shadow(connection);  // closes it on every way out below
  if (xcb_connection_has_error(connection)) return std::nullopt;

  // Both requests go out before either reply is awaited, which saves a round trip.
  auto shadow_cookie = xcb_intern_atom(connection, 0, std::strlen(SHADOW_ATOM), SHADOW_ATOM);
  auto supported_cookie = xcb_intern_atom(connection, 0, std::strlen(SUPPORTED_ATOM), SUPPORTED_ATOM);
  std::optional<xcb_atom_t> shadow_atom = intern(connection, shadow_cookie);
  std::optional<xcb_atom_t> supported_atom = intern(connection, supported_cookie);
  if (!shadow_atom || !supported_atom) return std::nullopt;

  xcb_screen_t* screen = screen_number(connection, number);
  if (screen == nullptr || !lists_atom(connection, screen->root, *supported_atom, *shadow_atom) ||
      !has_depth_32(screen))
    return std::nullopt;

  shadow.scale_ = clamp_scale(gtk_widget_get_scale_factor(GTK_WIDGET(window)));
  shadow.window_ = static_cast<std::uint32_t>(gdk_x11_window_get_xid(gdk));
  shadow.atom_ = *shadow_atom;
  return shadow;
}

// The source is left with a null connection, so its destructor does not close the one that moved
// here.
Shadow::Shadow(Shadow&& other) noexcept
    : refuse_upload(std::move(other.refuse_upload)),
      connection_(std::exchange(other.connection_, nullptr)),
      pixmaps_(std::move(other.pixmaps_)),
      scale_(other.scale_),
      window_(other.window_),
      atom_(other.atom_) {}

Shadow& Shadow::operator=(Shadow&& other) noexcept {
  if (this != &other) {
    // Closing the old connection also makes the server free the pixmaps it made, so their ids can
    // simply be overwritten. Without the self-test above, a self-move would close the connection
    // it keeps.
    if (connection_ != nullptr) xcb_disconnect(connection_);
    refuse_upload = std::move(other.refuse_upload);
    connection_ = std::exchange(other.connection_, nullptr);
    pixmaps_ = std::move(other.pixmaps_);
    scale_ = other.scale_;
    window_ = other.window_;
    atom_ = other.atom_;
  }
  return *this;
}

Shadow::~Shadow() {
  if (connection_ != nullptr) xcb_disconnect(connection_);
}

Result Shadow::refresh(GtkWindow* window) {
  if (maximised_or_fullscreen(window)) {
    // The pixmaps stay: the next refresh frees them once it has named new ones.
    if (Result deleted = check(connection_, xcb_delete_property_checked(connection_, window_, atom_), "DeleteProperty");
        !deleted)
      return deleted;
    return flush(connection_);
  }
  // The scale is read anew and stored before rendering, because the canvas, the tiles and the
  // padding all have to use the same one.
  scale_ = clamp_scale(gtk_widget_get_scale_factor(GTK_WIDGET(window)));
  const unsigned radius = caption::corner_radius();
  auto canvas = render_theme(window, scale_, radius);
  // A theme that cannot be rendered fails the refresh; the built-in shadow only stands in for a
  // canvas that was rendered but holds none.
  if (!canvas) return std::unexpected(std::move(canvas.error()));
  if (!holds_shadow(*canvas, scale_)) *canvas = fallback(scale_, gtk_window_is_active(window), radius);
  return upload(*canvas);
}

// Works like a transaction: all eight pixmaps are made and filled, then the property names them,
// and only then are the previous ones freed. Until that point a failure leaves pixmaps_ as it was.
// Each request is checked, so an error stops the work at the request that caused it.
Result Shadow::upload(std::span<const std::uint32_t> canvas) {
  const bool msb_first = xcb_get_setup(connection_)->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
  std::vector<std::uint32_t> made;
  // The frees are unchecked and their flush result is dropped, so the caller gets the error that
  // came first.
  auto give_up = [&](std::string error) -> Result {
    for (std::uint32_t pixmap : made) xcb_free_pixmap(connection_, pixmap);
    (void)flush(connection_);
    return std::unexpected(std::move(error));
  };

  for (std::size_t index = 0; index < TILES.size(); ++index) {
    const Tile& tile = TILES[index];
    const auto width = static_cast<std::uint16_t>(tile.width * scale_);
    const auto height = static_cast<std::uint16_t>(tile.height * scale_);
    const xcb_pixmap_t pixmap = xcb_generate_id(connection_);
    if (Result made_pixmap =
            check(connection_, xcb_create_pixmap_checked(connection_, 32, pixmap, window_, width, height),
                  "CreatePixmap");
        !made_pixmap)
      return give_up(made_pixmap.error());
    // Recorded as soon as it exists, so that a failure in a later step frees it too.
    made.push_back(pixmap);
    const xcb_gcontext_t gc = xcb_generate_id(connection_);
    if (Result made_gc = check(connection_, xcb_create_gc_checked(connection_, gc, pixmap, 0, nullptr), "CreateGC");
        !made_gc)
      return give_up(made_gc.error());

    // XCB_NONE is no drawable, so the server answers the upload with an error. With no test hook
    // set, the pixmap itself is used.
    const xcb_drawable_t target = refuse_upload && refuse_upload(index, pixmap) ? XCB_NONE : pixmap;
    const std::vector<std::uint8_t> bytes = image_bytes(cut(canvas, scale_, tile), msb_first);
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
    for (const Rows& rows : put_image_rows(width, height)) {
      Result put = check(connection_,
                         xcb_put_image_checked(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, target, gc, width,
                                               static_cast<std::uint16_t>(rows.count), 0,
                                               static_cast<std::int16_t>(rows.first), 0, 32,
                                               static_cast<std::uint32_t>(rows.count * row_bytes),
                                               bytes.data() + rows.first * row_bytes),
                         "PutImage");
      if (!put) {
        // The graphics context would otherwise live as long as the connection.
        xcb_free_gc(connection_, gc);
        return give_up(put.error());
      }
    }
    if (Result freed = check(connection_, xcb_free_gc_checked(connection_, gc), "FreeGC"); !freed)
      return give_up(freed.error());
  }

  // The property holds twelve numbers: eight pixmap ids in the order of TILES, then the padding
  // for the four sides in device pixels, 128 each at scale 2.
  const std::uint32_t padding = MARGIN * scale_;
  std::array<std::uint32_t, 12> values{};
  std::copy(made.begin(), made.end(), values.begin());
  std::fill(values.begin() + 8, values.end(), padding);
  if (Result named = check(connection_,
                           xcb_change_property_checked(connection_, XCB_PROP_MODE_REPLACE, window_, atom_,
                                                       XCB_ATOM_CARDINAL, 32, values.size(), values.data()),
                           "ChangeProperty");
      !named)
    return give_up(named.error());
  if (Result sent = flush(connection_); !sent) return give_up(sent.error());

  // Only now that the property names the new tiles may the old ones go.
  for (std::uint32_t old : std::exchange(pixmaps_, std::move(made))) xcb_free_pixmap(connection_, old);
  // The frees above wait in xcb's buffer until this flush.
  return flush(connection_);
}

namespace {

// The shadow of one window, shared by its handlers; emptied when the window
// goes.
struct Cell {
  std::optional<Shadow> shadow;
};
using SharedCell = std::shared_ptr<Cell>;

// Does nothing once the cell is emptied. A failed refresh is dropped, and the next signal tries
// again.
void refresh_in(const SharedCell& cell, GtkWindow* window) {
  if (cell->shadow) (void)cell->shadow->refresh(window);
}

// Each handler owns a heap copy of the shared pointer, which GLib deletes through release when the
// handler goes; the last owner frees the cell.
gpointer hold(const SharedCell& cell) { return new SharedCell(cell); }
void release(gpointer data, GClosure*) { delete static_cast<SharedCell*>(data); }
const SharedCell& cell_of(gpointer data) { return *static_cast<SharedCell*>(data); }

// A weak reference to the window beside the cell, for what may run after the
// window is gone.
struct Weak {
  GWeakRef window;
  SharedCell cell;
  Weak(GtkWindow* target, SharedCell shared) : cell(std::move(shared)) { g_weak_ref_init(&window, target); }
  ~Weak() { g_weak_ref_clear(&window); }
  // GLib keeps track of a GWeakRef by its address, so the object must not be copied.
  Weak(const Weak&) = delete;
  Weak& operator=(const Weak&) = delete;

  void refresh() {
    if (gpointer alive = g_weak_ref_get(&window)) {
      refresh_in(cell, GTK_WINDOW(alive));
      g_object_unref(alive);
    }
  }
};

void on_notify(GObject* window, GParamSpec*, gpointer data) { refresh_in(cell_of(data), GTK_WINDOW(window)); }

gboolean on_window_state(GtkWidget* window, GdkEventWindowState*, gpointer data) {
  // GTK takes in the new state after the handlers of the event: read it later.
  auto* later = new Weak(GTK_WINDOW(window), cell_of(data));
  // The idle source owns the Weak and deletes it after its single run. Several events may queue
  // several runs; each reads the state current at that time.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer pending) -> gboolean {
        static_cast<Weak*>(pending)->refresh();
        return G_SOURCE_REMOVE;
      },
      later, [](gpointer pending) { delete static_cast<Weak*>(pending); });
  return FALSE;
}

void on_theme_name(GObject*, GParamSpec*, gpointer data) { static_cast<Weak*>(data)->refresh(); }

// What the destroy handler needs to undo. The settings are held so that the handler id can still
// be checked and disconnected on them.
struct Teardown {
  SharedCell cell;
  GtkSettings* settings = nullptr;  // held
  gulong theme_handler = 0;
  ~Teardown() {
    if (settings != nullptr) g_object_unref(settings);
  }
};

// The settings object outlives the window, so its handler has to be removed by hand. A second
// destroy signal would find the id at 0 and the cell empty.
void on_destroy(GtkWidget*, gpointer data) {
  auto& teardown = *static_cast<Teardown*>(data);
  if (teardown.theme_handler != 0 && g_signal_handler_is_connected(teardown.settings, teardown.theme_handler))
    g_signal_handler_disconnect(teardown.settings, teardown.theme_handler);
  teardown.theme_handler = 0;
  teardown.cell->shadow.reset();
}

}  // namespace

// Handlers are connected only after a first refresh has succeeded; on an early return the local
// Shadow closes its connection. A window that starts maximised passes as well, since removing the
// property counts as success, and gets its shadow when a state event brings it back to normal
// size.
void install(GtkWindow* window) {
  std::optional<Shadow> shadow = Shadow::connect(window);
  if (!shadow || !shadow->refresh(window)) return;
  auto cell = std::make_shared<Cell>();
  cell->shadow = std::move(shadow);

  g_signal_connect_data(window, "notify::is-active", G_CALLBACK(on_notify), hold(cell), release, GConnectFlags{});
  g_signal_connect_data(window, "window-state-event", G_CALLBACK(on_window_state), hold(cell), release,
                        GConnectFlags{});
  g_signal_connect_data(window, "notify::scale-factor", G_CALLBACK(on_notify), hold(cell), release,
                        GConnectFlags{});
  auto* teardown = new Teardown{cell};
  if (GtkSettings* settings = gtk_settings_get_default()) {
    teardown->settings = GTK_SETTINGS(g_object_ref(settings));
    teardown->theme_handler = g_signal_connect_data(
        settings, "notify::gtk-theme-name", G_CALLBACK(on_theme_name), new Weak(window, cell),
        [](gpointer data, GClosure*) { delete static_cast<Weak*>(data); }, GConnectFlags{});
  }
  g_signal_connect_data(window, "destroy", G_CALLBACK(on_destroy), teardown,
                        [](gpointer data, GClosure*) { delete static_cast<Teardown*>(data); }, GConnectFlags{});
}

}  // namespace vexo_platform::shadow
