/*
 * Adds what GTK knows to the caption's look: the button layout setting and up to four button icons
 * as PNG data URLs. appearance() hands read_toolkit to desktop_appearance as its callback, but
 * only on the thread that started GTK; elsewhere the look comes from the environment and kwinrc
 * alone.
 */
#include "vexo_platform/caption_toolkit.hpp"

#include <gtk/gtk.h>

#include <array>

#include "vexo_platform/toolkit.hpp"

namespace vexo_platform::caption {
namespace {

void read_toolkit(Appearance& look, const IconPng& icon_png) {
  if (GtkSettings* settings = gtk_settings_get_default()) {
    gchar* layout = nullptr;
    // g_object_get returns a copy of the string, which is freed here; a null setting leaves the
    // layout as it was.
    g_object_get(settings, "gtk-decoration-layout", &layout, nullptr);
    if (layout != nullptr) {
      look.layout = layout;
      g_free(layout);
    }
  }
  if (gtk_icon_theme_get_default() == nullptr) return;
  struct Button {
    const char* key;
    std::array<const char*, 2> names;
  };
  static constexpr std::array<Button, 4> BUTTONS = {{
      {"minimise", {"window-minimize-symbolic", "window-minimize"}},
      {"maximise", {"window-maximize-symbolic", "window-maximize"}},
      {"restore", {"window-restore-symbolic", "window-restore"}},
      {"close", {"window-close-symbolic", "window-close"}},
  }};
  for (const Button& button : BUTTONS) {
    // The first name that yields a PNG is used; when neither does, the button has no entry in
    // icons.
    for (const char* name : button.names) {
      std::optional<std::string> png = icon_png(name);
      if (!png) continue;
      gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(png->data()), png->size());
      look.icons[button.key] = std::string("data:image/png;base64,") + base64;
      g_free(base64);
      break;
    }
  }
}

}  // namespace

std::optional<std::string> theme_icon_png(const char* icon_name) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (theme == nullptr) return std::nullopt;
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gtk_icon_theme_load_icon(theme, icon_name, 32, GTK_ICON_LOOKUP_FORCE_SIZE, &error);
  if (pixbuf == nullptr || error != nullptr) {
    if (error != nullptr) g_error_free(error);
    if (pixbuf != nullptr) g_object_unref(pixbuf);
    return std::nullopt;
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  // On failure buffer stays null, which g_free accepts. PNG data holds zero bytes, so its length
  // has to come from size.
  gboolean saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr);
  g_object_unref(pixbuf);
  std::optional<std::string> png;
  if (saved && error == nullptr) png = std::string(buffer, size);
  if (error != nullptr) g_error_free(error);
  g_free(buffer);
  return png;
}

Appearance appearance() { return appearance(theme_icon_png); }

Appearance appearance(const IconPng& icon_png) {
  if (!toolkit::started_here()) return desktop_appearance();
  // The lambda may capture by reference because desktop_appearance calls it before returning.
  return desktop_appearance([&](Appearance& look) { read_toolkit(look, icon_png); });
}

}  // namespace vexo_platform::caption
