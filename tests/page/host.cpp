// scrivela_page_host: the page's files under the program's own scheme and
// policy, in a window of the same size, with the stand-in of the shell's
// global object and the test's clock injected before the page's scripts.
// Started by WebKitWebDriver for the page tests' logic cases; test code only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <iterator>
#include <string>

#include "window/scheme.hpp"

namespace {

WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer view) { return WEBKIT_WEB_VIEW(view); }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Scrivela page host");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), view);
}

std::string standin_script() {
  std::ifstream file(SCRIVELA_STANDIN_SCRIPT, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  // An ephemeral manager keeps site data in memory, so no storage carries over from one run of the
  // host to the next.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  scrivela::pages::register_scheme(context);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string source = standin_script();
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // The context and the automation flag can be set only at construction, hence g_object_new with
  // properties. WebKit accepts a view for an automation session only with that flag on.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                            "user-content-manager", content, "is-controlled-by-automation", TRUE,
                                            nullptr));
  // The view holds its own references to both, so these can go.
  g_object_unref(settings);
  g_object_unref(content);
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Rovo");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // Swapped, so the window and not the view is passed to gtk_widget_destroy. Closing the view thus
  // destroys the window, whose destroy signal ends gtk_main().
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, "scrivela://app/index.html");
  gtk_main();
  g_object_unref(context);
  return 0;
}
