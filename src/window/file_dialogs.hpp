#pragma once
// The window's file dialogs: the toolkit's native file chooser (the desktop
// portal's when one is in use, else GTK's own dialog), made and shown on the
// main loop for the thread that asks, never waited for there.
#include <gtk/gtk.h>

#include "core/dialogs.hpp"

namespace scrivela::window {

class GtkDialogs final : public DialogService {
 public:
  void show(const Dialog& dialog, DialogCallback callback) override;
};

// The chooser's filter: the extensions in either letter case, as glob
// patterns, which both GTK's dialog and the portal understand. A new
// floating reference.
GtkFileFilter* file_filter(const FileFilter& filter);

}  // namespace scrivela::window
