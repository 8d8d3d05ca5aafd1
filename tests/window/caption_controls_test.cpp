// The page taking over the caption: once "titlebar_install" has answered, the
// program's window has no frame from the window manager, rounded corners, the
// window manager's shadow, and resizes from its edges.
#include <gtest/gtest.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "harness.hpp"
#include "webdriver.hpp"

namespace scrivela::harness {
namespace {

constexpr const char* INVOKE = R"(
const [name, args, done] = arguments;
ScrivelaShell.invoke(name, args).then(
  value => done(JSON.stringify({ok: value})),
  reason => done(JSON.stringify({err: reason instanceof Error ? reason.message : reason})));
)";

// The server as another client sees it.
class XLook {
 public:
  explicit XLook(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {}
  ~XLook() { xcb_disconnect(connection_); }
  XLook(const XLook&) = delete;
  XLook& operator=(const XLook&) = delete;

  std::vector<std::uint32_t> cardinals(xcb_window_t window, const char* name) {
    auto* atom = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    std::vector<std::uint32_t> values;
    if (atom == nullptr) return values;
    auto* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, atom->atom, XCB_ATOM_CARDINAL, 0, 64), nullptr);
    std::free(atom);
    if (reply != nullptr && reply->format == 32) {
      const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
      values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
  }

  // The first and one-past-last covered column of each of the top `rows`
  // rows of the bounding shape; empty when the window has no shape.
  std::vector<std::pair<int, int>> top_rows(xcb_window_t window, int rows) {
    auto* extents = xcb_shape_query_extents_reply(connection_, xcb_shape_query_extents(connection_, window), nullptr);
    const bool shaped = extents != nullptr && extents->bounding_shaped;
    std::free(extents);
    std::vector<std::pair<int, int>> spans;
    if (!shaped) return spans;
    auto* reply = xcb_shape_get_rectangles_reply(
        connection_, xcb_shape_get_rectangles(connection_, window, XCB_SHAPE_SK_BOUNDING), nullptr);
    if (reply == nullptr) return spans;
    const xcb_rectangle_t* rects = xcb_shape_get_rectangles_rectangles(reply);
    const int count = xcb_shape_get_rectangles_rectangles_length(reply);
    for (int row = 0; row < rows; ++row) {
      int first = INT32_MAX, end = -1;
      for (int i = 0; i < count; ++i) {
        if (row < rects[i].y || row >= rects[i].y + rects[i].height) continue;
        first = std::min<int>(first, rects[i].x);
        end = std::max<int>(end, rects[i].x + rects[i].width);
      }
      spans.emplace_back(first, end);
    }
    std::free(reply);
    return spans;
  }

 private:
  xcb_connection_t* connection_;
};

TEST(CaptionControls, TheInstalledWindowIsRoundedShadowedAndResizesFromItsCorner) {
  become_subreaper();
  Desktop desktop;
  // The page keeps the desktop's caption, so that only this test hands the
  // window over.
  const auto settings = desktop.home().path() / ".config" / "org.kestrovane.cite";
  std::filesystem::create_directories(settings);
  std::ofstream(settings / "settings.json") << R"({"titlebar": "system"})";
  Process wm({SCRIVELA_TEST_WM, "_NET_SUPPORTING_WM_CHECK", "_NET_WM_STATE", "_NET_WM_STATE_MAXIMIZED_VERT",
              "_NET_WM_STATE_MAXIMIZED_HORZ", "_NET_WM_STATE_HIDDEN", "_NET_ACTIVE_WINDOW", "_NET_WM_MOVERESIZE",
              "_KDE_NET_WM_SHADOW"},
             desktop.env(), desktop.logs().path() / "wm");
  ASSERT_TRUE(wait_until([&] { return wm.output().starts_with("ready\n") || !wm.running(); }, seconds(30)));
  Environment env = desktop.env();
  env.set("SCRIVELA_AUTOMATION", "1");
  WebDriver driver(desktop, env);
  Session session(driver, desktop, SCRIVELA_PROGRAM);
  ASSERT_TRUE(wait_until([&] { return session.execute("return document.readyState").value() == "complete"; },
                         seconds(60)));
  auto windows = desktop.windows_of(session.program_pid(), seconds(60));
  ASSERT_EQ(windows.size(), 1u);
  const std::string window = windows[0];
  const auto xid = static_cast<xcb_window_t>(std::stoul(window));
  XLook x(desktop.x().display());
  EXPECT_TRUE(x.top_rows(xid, 8).empty()) << "no shape before the window is handed over";

  Json answer = session.execute_async(INVOKE, Json::array({"titlebar_install", Json::object()})).value();
  ASSERT_TRUE(answer.is_string()) << answer;
  EXPECT_EQ(Json::parse(answer.get<std::string>()), Json({{"ok", nullptr}}));

  EXPECT_EQ(desktop.tool({"xprop", "-id", window, "_MOTIF_WM_HINTS"}).value_or(""),
            "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0, 0x0, 0x0\n");

  // Radius 8 outside GNOME: the rows from the top are cut in 5, 3, 2, 1, 1, 0, 0, 0.
  const std::vector<int> insets{5, 3, 2, 1, 1, 0, 0, 0};
  std::vector<std::pair<int, int>> expected;
  for (int inset : insets) expected.emplace_back(inset, 1280 - inset);
  std::vector<std::pair<int, int>> seen;
  EXPECT_TRUE(wait_until([&] { return (seen = x.top_rows(xid, 8)) == expected; }, seconds(10)))
      << "rows seen: " << seen.size();

  std::vector<std::uint32_t> shadow;
  EXPECT_TRUE(wait_until([&] { return (shadow = x.cardinals(xid, "_KDE_NET_WM_SHADOW")).size() == 12; }, seconds(10)));
  if (shadow.size() == 12) {
    EXPECT_EQ(std::vector<std::uint32_t>(shadow.begin() + 8, shadow.end()), std::vector<std::uint32_t>(4, 64));
  }

  ASSERT_TRUE(desktop.tool({"xdotool", "mousemove", "--window", window, "3", "3", "click", "1"}));
  EXPECT_TRUE(wait_until([&] { return wm.output().find("direction=0 button=1") != std::string::npos; }, seconds(10)))
      << wm.output();
}

}  // namespace
}  // namespace scrivela::harness
