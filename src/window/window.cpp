/*
 * Builds the program's window around one web view and starts the page in it. open goes from the
 * inside out: data manager, context with the page scheme, settings and view, then the GTK window,
 * its signals and the bridge, and the page load last. Closing runs the other way: the view's
 * "close" destroys the window, whose "destroy" quits the GTK main loop. Test builds can also hand
 * the view to a WebDriver session.
 */
#include "window/window.hpp"

#include <cstdlib>
#include <string>

#include "window/bridge.hpp"
#include "window/pages.hpp"
#include "window/scheme.hpp"

namespace scrivela::window {

namespace {

constexpr const char* ICON_RESOURCE = "/org/kestrovane/cite/icons/icon-32x32.png";

// The web view's stores (local storage above all) under the program's own
// per-user folders, so that what the page keeps survives a restart.
WebKitWebsiteDataManager* data_manager(const App& app) {
  // With either folder unknown the stores stay in memory, and what the page keeps is gone when the
  // program ends.
  if (!app.data_dir || !app.cache_dir) return webkit_website_data_manager_new_ephemeral();
  const std::string data = (*app.data_dir / "webview").string();
  const std::string cache = (*app.cache_dir / "webview").string();
  return WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                  data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
}

#ifdef SCRIVELA_TEST_HOOKS
// Test builds only: WebKitWebDriver drives this program's own view.
bool automation_wanted() {
  const char* value = std::getenv("SCRIVELA_AUTOMATION");
  // Only the exact value "1" turns automation on; unset, empty or "true" leaves it off.
  return value && std::string(value) == "1";
}

// A session asking for a view gets the one already in the window, so the driver works on the real
// page and no second view is made.
WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer view) {
  return WEBKIT_WEB_VIEW(view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Scrivela");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), view);
}
#endif

}  // namespace

Window open(const Configuration& configuration, const App& app, Dispatcher& dispatcher) {
  // Stays false without the test hooks, which also keeps the developer tools off below.
  bool automation = false;
#ifdef SCRIVELA_TEST_HOOKS
  automation = automation_wanted();
#endif

  WebKitWebsiteDataManager* data = data_manager(app);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Has to come before the page load, as the context cannot resolve the page's address until the
  // scheme is known.
  pages::register_scheme(context);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, automation);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The context, the content manager and the automation flag can be set only while the view is
  // constructed, hence g_object_new with properties in place of later setters.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                            "user-content-manager", content, "is-controlled-by-automation",
                                            automation, nullptr));
  g_object_unref(settings);
  g_object_unref(content);

  // The icon below is read from these resources. register_scheme has asked for them already; a
  // repeated call does nothing more.
  pages::register_resources();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_role(GTK_WINDOW(window), configuration.label.c_str());
  gtk_window_set_title(GTK_WINDOW(window), configuration.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), configuration.width, configuration.height);
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  gtk_window_set_decorated(GTK_WINDOW(window), TRUE);
  // Without the icon the lookup gives null and the window opens all the same.
  if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource(ICON_RESOURCE, nullptr)) {
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);
  }
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // window.close() from the page, or the end of a driving session.
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);

#ifdef SCRIVELA_TEST_HOOKS
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    // The view travels as user data through on_automation_started to on_automation_view.
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
  }
#endif

  const Window made{GTK_WINDOW(window), view};
  // Attached before load_page, so that the page's first messages find the bridge in place.
  bridge::attach(made, dispatcher);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  bridge::load_page(made, configuration);
  return made;
}

}  // namespace scrivela::window
