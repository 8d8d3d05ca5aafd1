#pragma once
// The toolkit's side of the titlebar commands, which the window runs on its
// main loop: the caption's look as GTK reads it, and the hand-over of a GTK
// window to the page-drawn caption.
#include "commands/titlebar.hpp"

namespace scrivela::window {

class ToolkitTitlebar final : public WindowTitlebar {
 public:
  vexo_platform::caption::Appearance appearance() override;
  bool install(const Caller& caller) override;
};

}  // namespace scrivela::window
