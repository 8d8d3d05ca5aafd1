#pragma once
// Which back end the window toolkit should use. The page-drawn caption gets its
// rounded shape and shadow only under X11, so on a Wayland session of a desktop
// that does not draw client-side captions itself, and with an X server also at
// hand, the toolkit is sent to X11.
namespace vexo_platform {

// May set GDK_BACKEND to "x11". Call it while the process has one thread and
// before anything starts the toolkit: it changes the environment.
void prefer_server_side_decorations();

}  // namespace vexo_platform
