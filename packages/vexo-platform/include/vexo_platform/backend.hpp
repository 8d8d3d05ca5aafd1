#pragma once
// Which windowing system a toolkit display speaks. The window's shape and its
// shadow are X11 requests; on any other back end they are left out.
typedef struct _GdkDisplay GdkDisplay;

namespace vexo_platform::backend {

// True when the display's toolkit type name contains "X11".
bool is_x11(GdkDisplay* display);

// Tests: while one lives, every display counts as not X11, so that the
// branch taken on other back ends runs against a real X server.
class AsIfNotX11 {
 public:
  AsIfNotX11();
  ~AsIfNotX11();
  AsIfNotX11(const AsIfNotX11&) = delete;
  AsIfNotX11& operator=(const AsIfNotX11&) = delete;
};

}  // namespace vexo_platform::backend
