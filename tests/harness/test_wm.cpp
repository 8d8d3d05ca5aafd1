// scrivela_test_wm: a tiny window manager for the window tests, since Xvfb
// has none and without one maximise, iconify, focus and drags do nothing.
//
//   scrivela_test_wm ATOM...   the atoms it announces in _NET_SUPPORTED
//
// It maps what asks to be mapped, grants configure requests, keeps
// _NET_WM_STATE and WM_STATE as clients ask (maximise fills the screen and
// gives the old size back; iconify unmaps), focuses on request and writes one
// line per _NET_WM_MOVERESIZE message to standard output:
//   moveresize window=ID x=X y=Y direction=D button=B
// "ready" on standard output means it holds the root window.
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// main sets both before it calls a helper; the helpers use them unchecked.
xcb_connection_t* x = nullptr;
xcb_screen_t* screen = nullptr;

// The 0 asks the server to create the atom if it does not exist yet. Each call waits for a round
// trip; NONE means there was no reply.
xcb_atom_t atom(const char* name) {
  auto cookie = xcb_intern_atom(x, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(x, cookie, nullptr);
  xcb_atom_t found = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return found;
}

struct Saved {
  std::int16_t x, y;
  std::uint16_t width, height;
};
// Geometry to return to, by window. An entry stays after a restore and is overwritten by the next
// maximise.
std::map<xcb_window_t, Saved> before_maximise;

// Reads at most 64 atoms. A missing property has format 0 and gives an empty list. The value
// length is in bytes, so 12 bytes make 3 atoms.
std::vector<xcb_atom_t> read_state(xcb_window_t window, xcb_atom_t property) {
  auto cookie = xcb_get_property(x, 0, window, property, XCB_ATOM_ATOM, 0, 64);
  xcb_get_property_reply_t* reply = xcb_get_property_reply(x, cookie, nullptr);
  std::vector<xcb_atom_t> atoms;
  if (reply && reply->format == 32) {
    auto* values = static_cast<xcb_atom_t*>(xcb_get_property_value(reply));
    atoms.assign(values, values + xcb_get_property_value_length(reply) / 4);
  }
  std::free(reply);
  return atoms;
}

void write_atoms(xcb_window_t window, xcb_atom_t property, const std::vector<xcb_atom_t>& atoms) {
  xcb_change_property(x, XCB_PROP_MODE_REPLACE, window, property, XCB_ATOM_ATOM, 32,
                      static_cast<std::uint32_t>(atoms.size()), atoms.data());
}

// The property's type is its own atom, and the second value is the icon window, here none, as
// ICCCM lays out WM_STATE.
void set_wm_state(xcb_window_t window, xcb_atom_t wm_state, std::uint32_t state) {
  std::uint32_t data[2] = {state, XCB_NONE};
  xcb_change_property(x, XCB_PROP_MODE_REPLACE, window, wm_state, wm_state, 32, 2, data);
}

// The values must stand in the order of the mask bits, lowest first. A negative position keeps its
// bit pattern in the cast, and the server reads it as signed again.
void place(xcb_window_t window, std::int32_t left, std::int32_t top, std::uint32_t width, std::uint32_t height) {
  std::uint32_t values[4] = {static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top), width, height};
  xcb_configure_window(x, window,
                       XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                       values);
}

}  // namespace

int main(int argc, char** argv) {
  int screen_number = 0;
  x = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(x)) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(x));
  for (int i = 0; i < screen_number; ++i) xcb_screen_next(&screens);
  screen = screens.data;
  const xcb_window_t root = screen->root;

  // Redirect turns other clients' map and configure requests on the root's children into events
  // for this program. The server lets only one client select it, so the checked request fails if a
  // manager is already there.
  std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  if (xcb_generic_error_t* error =
          xcb_request_check(x, xcb_change_window_attributes_checked(x, root, XCB_CW_EVENT_MASK, &mask))) {
    std::fprintf(stderr, "another window manager holds the root window\n");
    std::free(error);
    return 1;
  }

  const xcb_atom_t net_supported = atom("_NET_SUPPORTED");
  const xcb_atom_t net_check = atom("_NET_SUPPORTING_WM_CHECK");
  const xcb_atom_t net_wm_name = atom("_NET_WM_NAME");
  const xcb_atom_t utf8 = atom("UTF8_STRING");
  const xcb_atom_t net_state = atom("_NET_WM_STATE");
  const xcb_atom_t max_vert = atom("_NET_WM_STATE_MAXIMIZED_VERT");
  const xcb_atom_t max_horz = atom("_NET_WM_STATE_MAXIMIZED_HORZ");
  const xcb_atom_t hidden = atom("_NET_WM_STATE_HIDDEN");
  const xcb_atom_t focused = atom("_NET_WM_STATE_FOCUSED");
  const xcb_atom_t wm_state = atom("WM_STATE");
  const xcb_atom_t wm_change_state = atom("WM_CHANGE_STATE");
  const xcb_atom_t net_active = atom("_NET_ACTIVE_WINDOW");
  const xcb_atom_t net_moveresize = atom("_NET_WM_MOVERESIZE");

  // The check window, as EWMH has it: on the root and on itself.
  const xcb_window_t check = xcb_generate_id(x);
  // Never mapped and input-only, so it shows nothing; it exists to carry the properties below.
  xcb_create_window(x, XCB_COPY_FROM_PARENT, check, root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_change_property(x, XCB_PROP_MODE_REPLACE, root, net_check, XCB_ATOM_WINDOW, 32, 1, &check);
  xcb_change_property(x, XCB_PROP_MODE_REPLACE, check, net_check, XCB_ATOM_WINDOW, 32, 1, &check);
  const char* name = "scrivela-test-wm";
  xcb_change_property(x, XCB_PROP_MODE_REPLACE, check, net_wm_name, utf8, 8,
                      static_cast<std::uint32_t>(std::strlen(name)), name);
  std::vector<xcb_atom_t> supported;
  for (int i = 1; i < argc; ++i) supported.push_back(atom(argv[i]));
  write_atoms(root, net_supported, supported);
  // Requests sit in xcb's buffer until flushed, so this comes before "ready". The fflush is needed
  // too, since standard output to a file or pipe is not written line by line.
  xcb_flush(x);
  std::printf("ready\n");
  std::fflush(stdout);

  // Moves the input focus and publishes the window on the root, where clients look for the active
  // one. If the window goes away, focus reverts to the pointer root.
  auto set_focus = [&](xcb_window_t window) {
    xcb_set_input_focus(x, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    xcb_change_property(x, XCB_PROP_MODE_REPLACE, root, net_active, XCB_ATOM_WINDOW, 32, 1, &window);
  };

  // Ends when the connection breaks, for example because the server stopped. Each event is freed
  // at the bottom of the loop, so the cases must leave with break.
  while (xcb_generic_event_t* event = xcb_wait_for_event(x)) {
    // The top bit marks events made with SendEvent, as client messages are: 161 becomes 33,
    // XCB_CLIENT_MESSAGE.
    switch (event->response_type & ~0x80) {
      case XCB_MAP_REQUEST: {
        auto* request = reinterpret_cast<xcb_map_request_event_t*>(event);
        // The redirected request did not map the window, so it stays invisible unless mapped here.
        // An iconified window that asks to be mapped also passes here, which is why the hidden
        // atom is dropped.
        xcb_map_window(x, request->window);
        set_wm_state(request->window, wm_state, 1);  // NormalState
        auto state = read_state(request->window, net_state);
        std::erase(state, hidden);
        write_atoms(request->window, net_state, state);
        break;
      }
      case XCB_CONFIGURE_REQUEST: {
        auto* request = reinterpret_cast<xcb_configure_request_event_t*>(event);
        std::vector<std::uint32_t> values;
        std::uint16_t granted = 0;
        // Packs only the fields the client asked for. The calls below must keep the order of the
        // mask bits, because the server matches values to bits by position: a request for width
        // and height alone sends two values, width first.
        auto take = [&](std::uint16_t bit, std::uint32_t value) {
          if (request->value_mask & bit) {
            granted |= bit;
            values.push_back(value);
          }
        };
        take(XCB_CONFIG_WINDOW_X, static_cast<std::uint32_t>(request->x));
        take(XCB_CONFIG_WINDOW_Y, static_cast<std::uint32_t>(request->y));
        take(XCB_CONFIG_WINDOW_WIDTH, request->width);
        take(XCB_CONFIG_WINDOW_HEIGHT, request->height);
        take(XCB_CONFIG_WINDOW_BORDER_WIDTH, request->border_width);
        take(XCB_CONFIG_WINDOW_SIBLING, request->sibling);
        take(XCB_CONFIG_WINDOW_STACK_MODE, request->stack_mode);
        xcb_configure_window(x, request->window, granted, values.data());
        break;
      }
      case XCB_CLIENT_MESSAGE: {
        auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
        const xcb_window_t window = message->window;
        const std::uint32_t* data = message->data.data32;
        // data[0] is the action (0 remove, 1 add, 2 toggle), and data[1] and data[2] name up to
        // two atoms, so one message can change both maximise directions.
        if (message->type == net_state) {
          auto state = read_state(window, net_state);
          const bool was_maximised = std::ranges::count(state, max_vert) && std::ranges::count(state, max_horz);
          for (int i = 1; i <= 2; ++i) {
            const xcb_atom_t which = data[i];
            if (which == XCB_ATOM_NONE) continue;
            const bool present = std::ranges::count(state, which) > 0;
            // A toggle of an atom already present gives false, so it is erased and not put back.
            // Erasing first in each case also keeps an added atom from being listed twice.
            const bool wanted = data[0] == 1 || (data[0] == 2 && !present);
            std::erase(state, which);
            if (wanted) state.push_back(which);
          }
          const bool maximised = std::ranges::count(state, max_vert) && std::ranges::count(state, max_horz);
          // Only the change to both directions counts. A repeated add finds was_maximised true and
          // skips this, so the saved geometry is not replaced by the full-screen one.
          if (maximised && !was_maximised) {
            auto geometry = xcb_get_geometry_reply(x, xcb_get_geometry(x, window), nullptr);
            // No reply means nothing is saved, and an unmaximise then moves the window only if an
            // older entry exists.
            if (geometry) before_maximise[window] = {geometry->x, geometry->y, geometry->width, geometry->height};
            std::free(geometry);
            place(window, 0, 0, screen->width_in_pixels, screen->height_in_pixels);
          } else if (!maximised && was_maximised && before_maximise.contains(window)) {
            const Saved saved = before_maximise[window];
            place(window, saved.x, saved.y, saved.width, saved.height);
          }
          write_atoms(window, net_state, state);
        } else if (message->type == wm_change_state && data[0] == 3) {  // IconicState
          auto state = read_state(window, net_state);
          // Erased before it is pushed, so a second iconify does not list it twice.
          std::erase(state, hidden);
          state.push_back(hidden);
          std::erase(state, focused);
          write_atoms(window, net_state, state);
          set_wm_state(window, wm_state, 3);
          // The client comes back with a new map request, handled above.
          xcb_unmap_window(x, window);
        } else if (message->type == net_active) {
          set_focus(window);
        } else if (message->type == net_moveresize) {
          // Positions arrive as unsigned words; the casts print 4294967291 as -5. The flush lets a
          // reader see the line at once.
          std::printf("moveresize window=%u x=%d y=%d direction=%u button=%u\n", window,
                      static_cast<int>(data[0]), static_cast<int>(data[1]), data[2], data[3]);
          std::fflush(stdout);
        }
        break;
      }
      default:
        break;
    }
    // Sends what the case queued; otherwise it could stay in the buffer while the loop waits for
    // the next event.
    xcb_flush(x);
    std::free(event);
  }
  return 0;
}
