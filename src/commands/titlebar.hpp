#pragma once
// The window's caption as the page draws it: how the desktop draws its own
// captions, and the window handed over to the page-drawn caption. What needs
// the toolkit is the window's, lent to the commands as a `WindowTitlebar`.
#include "core/dispatcher.hpp"
#include "vexo_platform/caption.hpp"

namespace scrivela {

inline constexpr std::string_view NO_NATIVE_WINDOW = "the calling window has no native window";

class WindowTitlebar {
 public:
  virtual ~WindowTitlebar() = default;
  // The look, with what the toolkit adds; on the main loop.
  virtual vexo_platform::caption::Appearance appearance() = 0;
  // Hands the caller's window to the page-drawn caption: no frame from the
  // window manager, rounded corners, a shadow and edge resizing from now on.
  // False when the caller has no native window.
  virtual bool install(const Caller& caller) = 0;
};

namespace handlers {

Reply titlebar_appearance(Context& context, const Args& args);
Reply titlebar_install(Context& context, const Args& args);
Reply titlebar_default(Context& context, const Args& args);
Reply titlebar_max_hovered(Context& context, const Args& args);
Reply titlebar_set_max_button(Context& context, const Args& args);

}  // namespace handlers

}  // namespace scrivela
