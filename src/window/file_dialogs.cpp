#include "window/file_dialogs.hpp"

#include <memory>
#include <string>

#include "window/main_loop.hpp"

namespace scrivela::window {

namespace {

GtkFileChooserAction action_of(DialogKind kind) {
  switch (kind) {
    case DialogKind::folder: return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    case DialogKind::file: return GTK_FILE_CHOOSER_ACTION_OPEN;
    case DialogKind::save: return GTK_FILE_CHOOSER_ACTION_SAVE;
  }
  return GTK_FILE_CHOOSER_ACTION_OPEN;
}

// "bib" as "*.[bB][iI][bB]": GTK 3 matches patterns case by case.
std::string either_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    const char lower = g_ascii_tolower(c), upper = g_ascii_toupper(c);
    if (lower == upper) {
      pattern += c;
    } else {
      pattern += '[';
      pattern += lower;
      pattern += upper;
      pattern += ']';
    }
  }
  return pattern;
}

void on_response(GtkNativeDialog* native, gint response, gpointer data) {
  // Taken out first: whatever happens below, the callback is called once.
  std::unique_ptr<DialogCallback> callback(static_cast<DialogCallback*>(data));
  std::optional<std::filesystem::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(native))) {
      if (char* path = g_file_get_path(file)) {
        chosen = std::filesystem::path(path);
        g_free(path);
      }
      g_object_unref(file);
    }
  }
  (*callback)(chosen);
  g_object_unref(native);
}

void show_on_main_loop(const Dialog& dialog, std::unique_ptr<DialogCallback> callback) {
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(dialog.title.c_str(), nullptr, action_of(dialog.kind), nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  // Not modal: the window and its page stay usable while the dialog is open.
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), FALSE);
  if (dialog.filter) gtk_file_chooser_add_filter(chooser, file_filter(*dialog.filter));
  if (dialog.kind == DialogKind::save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (dialog.proposed_name) gtk_file_chooser_set_current_name(chooser, dialog.proposed_name->c_str());
  }
  g_signal_connect(native, "response", G_CALLBACK(on_response), callback.release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace

GtkFileFilter* file_filter(const FileFilter& filter) {
  GtkFileFilter* made = gtk_file_filter_new();
  gtk_file_filter_set_name(made, filter.name.c_str());
  for (const std::string& extension : filter.extensions)
    gtk_file_filter_add_pattern(made, either_case_pattern(extension).c_str());
  return made;
}

void GtkDialogs::show(const Dialog& dialog, DialogCallback callback) {
  // Held by the task: when the main loop never runs it, the callback is
  // dropped with it and the waiting command hears the channel close.
  auto held = std::make_shared<std::unique_ptr<DialogCallback>>(std::make_unique<DialogCallback>(std::move(callback)));
  GlibMainLoop::invoke([dialog, held] { show_on_main_loop(dialog, std::move(*held)); });
}

}  // namespace scrivela::window
