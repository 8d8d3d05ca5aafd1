// The window caption's logic on the stand-in host: the mode from the stored
// preference and the platform default, the buttons the layout places, their
// paint, the corner radius, the fall-backs when a command fails, and the
// operations VexoTitlebar publishes. The caption in the real window, under a
// window manager, is tested by the window suites.
#include "kit.hpp"

namespace scrivela::page {
namespace {

// A 1 by 1 PNG.
constexpr const char* PNG =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// The caption as the page shows it.
constexpr const char* CAPTION = R"(
  const root = document.documentElement;
  const row = document.querySelector('[data-kv-caption-host]');
  const labels = group => group ? [...group.querySelectorAll('.kv-caption-btn')].map(b => b.getAttribute('aria-label')) : [];
  const leading = row.querySelector('.kv-caption-leading');
  const right = row.querySelector('.kv-caption-buttons:not(.kv-caption-leading)');
  const style = getComputedStyle(root);
  return {
    mode: root.getAttribute('data-titlebar'),
    mount: root.getAttribute('data-titlebar-mount'),
    platform: root.getAttribute('data-caption-platform'),
    style: root.getAttribute('data-caption-style'),
    radius: style.getPropertyValue('--kv-window-radius').trim(),
    leading: labels(leading),
    right: labels(right),
    leadingFirst: !!leading && row.firstElementChild === leading,
    rightLast: !!right && row.lastElementChild === right,
    buttons: document.querySelectorAll('.kv-caption-btn').length,
    strips: [...document.querySelectorAll('.kv-resize-edge')].map(s => s.className.replace('kv-resize-edge kv-resize-', '')),
    stripsShown: [...document.querySelectorAll('.kv-resize-edge')].filter(s => s.getClientRects().length > 0).length,
  };
)";

// How each button is painted: "icon" with its image, or "glyph" with its grid.
constexpr const char* PAINT = R"(
  return Object.fromEntries([...document.querySelectorAll('.kv-caption-btn')].map(b => {
    const icon = b.querySelector('.kv-caption-theme-icon');
    const glyph = b.querySelector('svg.kv-caption-glyph');
    return [b.getAttribute('aria-label'),
            icon ? 'icon ' + icon.style.getPropertyValue('--caption-icon')
                 : glyph ? 'glyph ' + glyph.getAttribute('viewBox') : 'none'];
  }));
)";

// Builds a titlebar_appearance answer from Linux defaults, then applies the changes key by key. A
// change replaces the whole value, so giving "icons" swaps the entire icon table and merges
// nothing. A null change removes the key: {"cornerRadius", nullptr} yields an answer with no
// radius at all, not a radius of null, and that is how the fall-back radii are reached.
Json appearance(const std::string& layout, const Json& changes = Json::object()) {
  Json look{{"platform", "linux"}, {"style", "adwaita"}, {"layout", layout}, {"icons", Json::object()},
            {"cornerRadius", 8}};
  for (const auto& [key, value] : changes.items()) {
    if (value.is_null()) look.erase(key);
    else look[key] = value;
  }
  return look;
}

// What the caption's commands answer; a null answer is left without a rule,
// so the stand-in refuses it.
Json rules(const Json& stored, const Json& platform_default, const Json& look, const Json& installed = {{"ok", nullptr}}) {
  // Each argument is a whole answer, wrapped by ok() or err(). ok(nullptr) is a command that
  // succeeds with null and keeps its rule; only a bare null drops the rule.
  Json out{{"get_setting", stored}, {"titlebar_default", platform_default}, {"titlebar_appearance", look},
           {"titlebar_install", installed}};
  // erase() hands back the element after the removed one, so the loop steps forward itself only
  // when it keeps an entry. end() is read again each round because an erase can move it.
  for (auto it = out.begin(); it != out.end();) it = it->is_null() ? out.erase(it) : std::next(it);
  return out;
}

// For comparisons where the keys' order does not matter.
nlohmann::json plain(const Json& value) { return nlohmann::json::parse(value.dump()); }

// The value may be null: the result is still an object, so rules() keeps it as an answer.
Json ok(const Json& value) { return Json{{"ok", value}}; }
Json err(const std::string& text) { return Json{{"err", text}}; }

// One program serves the whole suite, so tests share it and nothing resets the page between them.
// Each test, and each round of a table, has to call load() before it looks at anything.
class CaptionStandin : public SuiteProgram {
 protected:
  static void SetUpTestSuite() { start(Target::host); }
  // The page loaded afresh with these answers; waits until the caption's
  // start-up has run to its end.
  void load(const Json& answers, const std::string& query = "") {
    // A system caption never sends titlebar_install, so the wait accepts either an answered
    // install or the mode "system"; waiting for the install alone would hang those cases. The mode
    // attribute alone is not enough either, as an integrated caption is finished only once its
    // install is answered. A failed ASSERT here leaves load() but not the test that called it.
    standin_page(program(), answers, query);
    ASSERT_TRUE(program().wait_for(
        "document.documentElement.hasAttribute('data-titlebar') && ("
        "__standin.calls('titlebar_install').some(c => c.state === 'answered') ||"
        "document.documentElement.getAttribute('data-titlebar') === 'system')"));
    program().frames();
  }
  // A snapshot taken at the moment of the call; ask again after anything that changes the page.
  Json caption() { return program().run(CAPTION); }
  Json calls(const std::string& name) { return standin_calls(program(), name); }
  // A primary click at a point of the viewport, through the X server.
  void press(const Json& point, int repeat = 1) {
    // middle() returns null when its selector finds nothing. This stops such a point before
    // point[0] is read, and the message shows what came instead.
    ASSERT_TRUE(point.is_array()) << point;
    // The point is used as window coordinates although it was measured in the viewport, so the two
    // agree only while the page starts at the window's top left corner. With repeat 2 the clicks
    // come 60 ms apart, close enough to count as a double click.
    program().desktop().tool({"xdotool", "mousemove", "--window", program().window(), std::to_string(point[0].get<int>()),
                              std::to_string(point[1].get<int>()), "click", "--repeat", std::to_string(repeat),
                              "--delay", "60", "1"});
    program().frames();
  }
  // The centre of the first match, rounded because press() passes whole pixels. An element that is
  // not displayed has an empty box and gives [0, 0] without an error, so it must be made visible
  // before it is measured.
  Json middle(const std::string& css) {
    return program().run(
        "const e = document.querySelector(arguments[0]); if (!e) return null; const r = e.getBoundingClientRect();"
        "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];",
        {css});
  }
};

// Runs through stored value, platform default and resulting mode, and also checks which commands
// were sent on the way, since a right mode reached by needless questions would otherwise pass.
TEST_F(CaptionStandin, TheModeComesFromTheStoredPreferenceElseThePlatformDefault) {
  struct Case {
    const char* what;
    Json stored, platform_default;
    std::string mode;
    bool default_asked;
  };
  // Only the two known words settle the mode by themselves: "integrated" wins over a default of
  // false, and the default is not asked for. Null, "other", the number 1 and a read error all
  // count as nothing stored and pass the question on. If the default then fails too, the result is
  // "system".
  const std::vector<Case> cases = {
      {"nothing stored, default true", ok(nullptr), ok(true), "integrated", true},
      {"nothing stored, default false", ok(nullptr), ok(false), "system", true},
      {"\"system\" stored", ok("system"), ok(true), "system", false},
      {"\"integrated\" stored, default false", ok("integrated"), ok(false), "integrated", false},
      {"another value stored", ok("other"), ok(true), "integrated", true},
      {"a number stored", ok(1), ok(true), "integrated", true},
      {"the setting unreadable", err("That setting is not available to the window."), ok(true), "integrated", true},
      {"the default failing", ok(nullptr), err("command titlebar_default not found"), "system", true},
  };
  for (const Case& c : cases) {
    // The exact counts below rely on the record of calls starting anew with each load.
    load(rules(c.stored, c.platform_default, ok(appearance(":minimize,maximize,close"))));
    // The result is const, and nlohmann's const operator[] must not be given a missing key. A name
    // read from it therefore has to be one that CAPTION returns; an attribute the page lacks
    // arrives as null.
    const Json seen = caption();
    EXPECT_EQ(seen["mode"], c.mode) << c.what;
    // Other parts of the page read their own settings; the caption reads its one.
    std::vector<Json> asked;
    for (const Json& call : calls("get_setting"))
      if (call["args"].value("key", "") == "titlebar") asked.push_back(call);
    // An ASSERT, because asked[0] is read next.
    ASSERT_EQ(asked.size(), 1u) << c.what;
    EXPECT_EQ(asked[0]["args"], Json({{"key", "titlebar"}})) << c.what;
    EXPECT_EQ(calls("titlebar_default").size(), c.default_asked ? 1u : 0u) << c.what;
    const bool integrated = c.mode == "integrated";
    // In system mode neither the look nor the install may be asked for; a stray install would
    // touch the native window of a user who kept the system caption.
    EXPECT_EQ(calls("titlebar_appearance").size(), integrated ? 1u : 0u) << c.what;
    EXPECT_EQ(calls("titlebar_install").size(), integrated ? 1u : 0u) << c.what;
    EXPECT_EQ(seen["buttons"], integrated ? 3 : 0) << c.what;
    EXPECT_EQ(program().value("VexoTitlebar.mode()"), c.mode) << c.what;
  }
}

TEST_F(CaptionStandin, TheLayoutPlacesTheButtons) {
  struct Case {
    std::string layout;
    std::vector<std::string> leading, right;
  };
  // Names before the first colon go to the leading side, those after it to the right side. Without
  // a colon all are leading. A name used twice keeps its first place, so "close:minimize,close"
  // puts Close on the left only. Unknown names such as "spacer" are passed over and the order is
  // kept. Matching is exact: "Close" with a capital and " minimize" with a space place nothing.
  // After a second colon, as in "minimize:maximize", nothing is placed on the right.
  const std::vector<Case> cases = {
      {":minimize,maximize,close", {}, {"Minimise", "Maximise", "Close"}},
      {"close,minimize:maximize", {"Close", "Minimise"}, {"Maximise"}},
      {"close:minimize,close", {"Close"}, {"Minimise"}},
      {"", {}, {}},
      {":", {}, {}},
      {"close", {"Close"}, {}},
      {"appmenu:close,maximize,spacer,minimize", {}, {"Close", "Maximise", "Minimise"}},
      {"icon,close:minimize:maximize", {"Close"}, {}},
      {"Close: minimize,maximize", {}, {"Maximise"}},
  };
  for (const Case& c : cases) {
    load(rules(ok(nullptr), ok(true), ok(appearance(c.layout))));
    const Json seen = caption();
    EXPECT_EQ(seen["mode"], "integrated") << c.layout;
    EXPECT_EQ(seen["mount"], "host") << c.layout;
    EXPECT_EQ(seen["platform"], "linux") << c.layout;
    EXPECT_EQ(seen["leading"], Json(c.leading)) << c.layout;
    EXPECT_EQ(seen["right"], Json(c.right)) << c.layout;
    // The total is counted over the whole document, so a button outside both groups would show up
    // here.
    EXPECT_EQ(seen["buttons"], c.leading.size() + c.right.size()) << c.layout;
    // Without leading buttons the leading group may be absent, and leadingFirst is then false by
    // its definition.
    if (!c.leading.empty()) {
      EXPECT_EQ(seen["leadingFirst"], true) << c.layout;
    }
    // Checked in every case, even with no buttons on the right: the right group has to exist and
    // close the row regardless.
    EXPECT_EQ(seen["rightLast"], true) << c.layout;
    // The Linux strips on every edge and corner.
    EXPECT_EQ(seen["strips"], Json({"n", "nw", "ne", "s", "w", "e", "sw", "se"})) << c.layout;
    // The list above only proves that the strips are in the document; this one proves that each
    // has a box and can be pressed.
    EXPECT_EQ(seen["stripsShown"], 8) << c.layout;
  }
}

// Covers two values the desktop supplies and the page must not take as they come: the radius,
// which is held within limits, and the icons, which end up inside a CSS url().
TEST_F(CaptionStandin, CornerRadiusAndButtonPaint) {
  struct Case {
    const char* what;
    Json changes;
    std::string radius;
    Json paint;
  };
  // The custom property holds the complete url("...") text, quotes included, so the expected value
  // is built the same way.
  const std::string png = std::string("url(\"") + PNG + "\")";
  // A numeric radius is held between 0 and 16: 40 gives 16px, -3 gives 0px, 12 stays. A missing
  // radius, or one sent as text, falls back by style, to 12px for adwaita and 8px for breeze. Only
  // a PNG data URL with proper content becomes an icon. An SVG, a PNG URL with a quote and CSS
  // after it, a bare prefix and a number all leave the drawn glyph. The restore icon has no effect
  // while the window is not maximised. A null paint means that paint is not checked.
  const std::vector<Case> cases = {
      {"radius 40, icons of every kind",
       {{"cornerRadius", 40},
        {"icons",
         {{"close", PNG},
          {"minimise", "data:image/svg+xml;base64,PHN2Zz4="},
          {"maximise", "data:image/png;base64,AA\") ; background: url(x"},
          {"restore", PNG}}}},
       "16px",
       {{"Minimise", "glyph 0 0 10 10"}, {"Maximise", "glyph 0 0 10 10"}, {"Close", "icon " + png}}},
      {"radius 12", {{"cornerRadius", 12}}, "12px",
       {{"Minimise", "glyph 0 0 10 10"}, {"Maximise", "glyph 0 0 10 10"}, {"Close", "glyph 0 0 10 10"}}},
      {"radius below 0", {{"cornerRadius", -3}}, "0px", nullptr},
      {"no radius, adwaita", {{"cornerRadius", nullptr}}, "12px", nullptr},
      {"no radius, breeze: the breeze outlines",
       {{"cornerRadius", nullptr}, {"style", "breeze"}, {"icons", {{"minimise", 7}, {"maximise", ""}}}},
       "8px",
       {{"Minimise", "glyph 0 0 16 16"}, {"Maximise", "glyph 0 0 16 16"}, {"Close", "glyph 0 0 16 16"}}},
      {"a radius that is text", {{"cornerRadius", "10"}}, "12px", nullptr},
      {"the PNG prefix alone", {{"icons", {{"close", "data:image/png;base64,"}}}}, "8px",
       {{"Minimise", "glyph 0 0 10 10"}, {"Maximise", "glyph 0 0 10 10"}, {"Close", "glyph 0 0 10 10"}}},
  };
  for (const Case& c : cases) {
    load(rules(ok(nullptr), ok(true), ok(appearance(":minimize,maximize,close", c.changes))));
    EXPECT_EQ(caption()["radius"], c.radius) << c.what;
    if (!c.paint.is_null()) {
      EXPECT_EQ(plain(program().run(PAINT)), plain(c.paint)) << c.what;
    }
  }

  // A maximised window: Maximise is painted and named as Restore.
  Json answers = rules(ok(nullptr), ok(true), ok(appearance(":minimize,maximize,close", {{"icons", {{"restore", PNG}}}})));
  // Set after rules(), which covers only the caption's own four commands.
  answers["plugin:window|is_maximized"] = ok(true);
  load(answers);
  EXPECT_EQ(program().run(PAINT)["Restore"], "icon " + png);
  EXPECT_EQ(program().attribute(".kv-caption-max", "title"), "Restore");
  EXPECT_EQ(program().attribute("html", "data-window-maximized"), "true");
  // A maximised window cannot be resized by its edges, so no strip may take presses there.
  EXPECT_EQ(caption()["stripsShown"], 0);
}

TEST_F(CaptionStandin, AFailedInstallKeepsTheSystemCaption) {
  load(rules(ok(nullptr), ok(true), ok(appearance(":minimize,maximize,close")),
             err("the calling window has no native window")));
  const Json seen = caption();
  EXPECT_EQ(seen["mode"], "system");
  EXPECT_EQ(seen["buttons"], 0);
  // The empty button groups must go as well, not just the buttons in them.
  EXPECT_EQ(program().value("document.querySelectorAll('.kv-caption-buttons').length"), 0);
  EXPECT_EQ(seen["stripsShown"], 0);
  EXPECT_EQ(program().value("VexoTitlebar.mode()"), "system");
  // "none" means the root's ::after box is not generated. With the integrated caption in use its
  // content is an empty string instead, as the test of the published operations shows.
  EXPECT_EQ(program().value("getComputedStyle(document.documentElement, '::after').content"), "none");

  // Without the shell nothing is asked and the system caption stays.
  load(Json::object(), "?noshell");
  EXPECT_EQ(caption()["mode"], "system");
  EXPECT_EQ(caption()["buttons"], 0);
  // Here the strips are absent from the document altogether, a stricter demand than having none
  // shown.
  EXPECT_EQ(caption()["strips"], Json::array());
}

TEST_F(CaptionStandin, WithoutAnAppearanceTheOtherPlatformsButtonsAndItsRefusedOperations) {
  // Failing to learn the look does not give up the integrated caption, unlike a failed install:
  // the page falls back to the Windows buttons.
  Json answers = rules(ok(nullptr), ok(true), err("command titlebar_appearance not found"));
  // Answers true throughout, so whether the button looks hovered depends only on whether the page
  // is polling.
  answers["titlebar_max_hovered"] = ok(true);
  answers["plugin:window|start_resize_dragging"] = err("plugin:window|start_resize_dragging is not allowed for the window \"main\"");
  answers["plugin:window|set_background_color"] = err("plugin:window|set_background_color is not allowed for the window \"main\"");
  load(answers);
  Program& page = program();
  const Json seen = caption();
  EXPECT_EQ(seen["mode"], "integrated");
  EXPECT_EQ(seen["platform"], "windows");
  EXPECT_EQ(seen["style"], "system");
  EXPECT_EQ(seen["right"], Json({"Minimise", "Maximise", "Close"}));
  // Only the top edge and its corners get strips here, against eight on Linux.
  EXPECT_EQ(seen["strips"], Json({"n", "nw", "ne"}));
  EXPECT_EQ(seen["radius"], "");
  EXPECT_EQ(plain(page.run(PAINT)), plain(Json({{"Minimise", "glyph 0 0 10 10"}, {"Maximise", "glyph 0 0 10 10"},
                                               {"Close", "glyph 0 0 10 10"}})));
  // A tabIndex of -1 keeps the buttons out of the Tab order.
  EXPECT_EQ(page.value("[...document.querySelectorAll('.kv-caption-btn')].map(b => b.tabIndex)"), Json({-1, -1, -1}));
  // Flush with the window's top and right edges.
  EXPECT_EQ(page.run("const r = document.querySelector('.kv-caption-close').getBoundingClientRect();"
                     "return [Math.round(r.top), Math.round(innerWidth - r.right), r.width, r.height];"),
            Json({0, 0, 46, 32}));

  // The background colour was offered once; only a change offers it again.
  EXPECT_EQ(calls("plugin:window|set_background_color").size(), 1u);
  EXPECT_EQ(calls("plugin:window|set_background_color")[0]["args"], Json({{"color", {254, 254, 254, 255}}}));
  // Alters the root's style without altering the background colour, so the page may look again but
  // must not send the same colour twice. The frames give a wrong second call time to appear before
  // the count.
  page.run("document.documentElement.style.setProperty('--unrelated', '1'); return true;");
  page.frames();
  EXPECT_EQ(calls("plugin:window|set_background_color").size(), 1u);
  page.run("document.documentElement.setAttribute('data-theme', 'dark'); return true;");
  // Has to hold before the second call is read by its index.
  ASSERT_TRUE(page.wait_for("__standin.calls('plugin:window|set_background_color').length === 2"));
  EXPECT_EQ(calls("plugin:window|set_background_color")[1]["args"], Json({{"color", {32, 38, 54, 255}}}));
  page.run("document.documentElement.removeAttribute('data-theme'); return true;");

  // The Maximise button's place goes to the native side.
  const Json places = calls("titlebar_set_max_button");
  // The place may be reported several times while the page settles; only the last report has to
  // match, and back() needs at least one.
  ASSERT_FALSE(places.empty());
  const Json box = page.run("const r = document.querySelector('.kv-caption-max').getBoundingClientRect();"
                            "return {x: r.left, y: r.top, width: r.width, height: r.height};");
  // The box is compared unrounded, exactly as getBoundingClientRect gives it.
  EXPECT_EQ(plain(places.back()["args"]), plain(box));

  // A press on a strip asks for the resize, which is refused, and nothing
  // else follows from it.
  press(middle(".kv-resize-nw"));
  ASSERT_TRUE(page.wait_for("__standin.calls('plugin:window|start_resize_dragging').length === 1"));
  // The strip's class "nw" becomes the direction name the window command takes.
  EXPECT_EQ(calls("plugin:window|start_resize_dragging")[0]["args"], Json({{"value", "NorthWest"}}));
  // The strip lies along the row's edge, so the same press must not also start moving the window.
  EXPECT_EQ(calls("plugin:window|start_dragging").size(), 0u);
  EXPECT_EQ(caption()["mode"], "integrated");

  // The hover poll runs only while the pointer is over the row.
  const std::string polls = "__standin.calls('titlebar_max_hovered').length";
  // The page's own clock is moved on by hand, so the number of polls is exact and does not depend
  // on the machine's speed.
  page.run("__clock.advance(1000); return true;");
  EXPECT_EQ(page.value(polls), 0);
  // The event is sent by script, so no real pointer movement can add to the count. Moving the
  // clock on by 64 has to give two polls exactly.
  page.run("document.querySelector('[data-kv-caption-host]').dispatchEvent(new MouseEvent('mouseenter'));"
           "__clock.advance(64); return true;");
  ASSERT_TRUE(page.wait_for(polls + " === 2"));
  EXPECT_TRUE(page.wait_for("document.querySelector('.kv-caption-max').classList.contains('is-hovered')"));
  // Leaving must do two things: stop the polling, so the count stays at 2 over a further 1000, and
  // clear the hover mark, although the native side would still answer true.
  page.run("document.querySelector('[data-kv-caption-host]').dispatchEvent(new MouseEvent('mouseleave'));"
           "__clock.advance(1000); return true;");
  page.frames();
  EXPECT_EQ(page.value(polls), 2);
  EXPECT_EQ(page.value("document.querySelector('.kv-caption-max').classList.contains('is-hovered')"), false);
}

TEST_F(CaptionStandin, PressesOnTheRowDragTheWindowExceptOnItsControls) {
  load(rules(ok(nullptr), ok(true), ok(appearance(":minimize,maximize,close"))));
  Program& page = program();
  // Walks along the row's middle line, 20 pixels in from each end, to the first point where the
  // row itself is the topmost element and not one of its children. If the row has no such gap the
  // result is null, and press() reports it.
  const Json empty = page.run(R"(
    const bar = document.querySelector('[data-kv-caption-host]'); const r = bar.getBoundingClientRect();
    const y = Math.round(r.top + r.height / 2);
    for (let x = Math.round(r.left) + 20; x < r.right - 20; x++)
      if (document.elementFromPoint(x, y) === bar) return [x, y];
    return null;
  )");
  // Another place the window may be dragged from, outside the row.
  page.run("const e = document.createElement('div'); e.id = 'grip'; e.setAttribute('data-kv-caption-drag', '');"
           "e.style.cssText = 'position:fixed;left:300px;top:400px;width:40px;height:40px;z-index:5';"
           "document.body.append(e); document.getElementById('account-panel').hidden = false; return true;");
  struct Case {
    std::string what;
    Json point;
    int drags;
  };
  // All points are measured here, before the first press. The grip must therefore be in place and
  // the account panel shown by now, and the presses must not shift the layout.
  const std::vector<Case> cases = {
      {"the search field", middle("#filter"), 0},
      {"a button of the top bar", middle("#btn-sync"), 0},
      {"the account panel's text", middle("#account-who"), 0},
      {"a caption button", middle(".kv-caption-min"), 0},
      {"the brand's name", middle(".brand span"), 1},
      {"the row's empty space", empty, 1},
      {"a marked place elsewhere", middle("#grip"), 1},
      {"the sidebar", middle("#all-items"), 0},
  };
  for (const Case& c : cases) {
    // The page is not loaded again between presses, so the record keeps growing and each case is
    // judged by the difference.
    const std::size_t before = calls("plugin:window|start_dragging").size();
    press(c.point);
    // Most cases expect no drag, and an absent call cannot be waited for; the frames give a wrong
    // one the chance to be recorded.
    page.frames();
    EXPECT_EQ(calls("plugin:window|start_dragging").size(), before + c.drags) << c.what << " " << c.point;
  }
  page.run("document.getElementById('account-panel').hidden = true; return true;");
  // Also proves that the press on the caption button arrived, so its zero drags were not simply a
  // miss.
  EXPECT_EQ(calls("plugin:window|minimize").size(), 1u) << "the Minimise button was pressed once";

  // The second press of a double click toggles maximise instead.
  const std::size_t drags = calls("plugin:window|start_dragging").size();
  press(empty, 2);
  ASSERT_TRUE(page.wait_for("__standin.calls('plugin:window|toggle_maximize').length === 1"));
  // Two presses add one drag, not two: the first starts it as usual and the second only toggles.
  EXPECT_EQ(calls("plugin:window|start_dragging").size(), drags + 1);
}

TEST_F(CaptionStandin, TheOperationsItPublishes) {
  Json answers = rules(ok(nullptr), ok(true), ok(appearance(":minimize,maximize,close")));
  answers["set_setting"] = ok(nullptr);
  load(answers);
  Program& page = program();
  // A script expression, not a result: each page.value(stored) evaluates it again and sees the
  // calls made so far.
  const std::string stored = "__standin.calls('set_setting').map(c => c.args)";

  // Only the two modes are stored; the caption on screen stays until the
  // next start.
  EXPECT_EQ(page.run_async("VexoTitlebar.setMode(arguments[0]).then(arguments[1]);", {"windowed"}), false);
  EXPECT_EQ(page.run_async("VexoTitlebar.setMode(arguments[0]).then(arguments[1]);", {nullptr}), false);
  // The refused values were turned down in the page, before any command was sent.
  EXPECT_EQ(page.value(stored), Json::array());
  EXPECT_EQ(page.run_async("VexoTitlebar.setMode(arguments[0]).then(arguments[1]);", {"system"}), true);
  EXPECT_EQ(plain(page.value(stored)), plain(Json::array({{{"key", "titlebar"}, {"value", "system"}}})));
  EXPECT_EQ(page.value("VexoTitlebar.mode()"), "integrated");
  EXPECT_EQ(caption()["mode"], "integrated");
  EXPECT_EQ(caption()["buttons"], 3);

  EXPECT_EQ(page.run_async("VexoTitlebar.available().then(arguments[0]);"), true);
  // Changing the answer while the page runs shows that available() asks each time and keeps no
  // earlier result. A failing command resolves to false and does not reject.
  page.run("__standin.rules({titlebar_default: {err: 'gone'}}); return true;");
  EXPECT_EQ(page.run_async("VexoTitlebar.available().then(arguments[0]);"), false);

  // Suppressing says so on the root and tells the page, which hears a
  // resize after it.
  page.run("window.heard = []; addEventListener('kv-titlebar-layout', () => heard.push('layout'));"
           "addEventListener('resize', () => heard.push('resize')); VexoTitlebar.suppress(true); return true;");
  EXPECT_EQ(page.attribute("html", "data-caption-suppressed"), "true");
  // Sorted, so this checks that each event was heard exactly once, whichever came first.
  EXPECT_EQ(page.value("heard.slice().sort()"), Json({"layout", "resize"}));
  EXPECT_EQ(page.value("getComputedStyle(document.documentElement, '::after').content"), "none");
  page.run("VexoTitlebar.suppress(false); return true;");
  // The attribute stays with the value "false", so style rules and scripts have to test its value,
  // not its presence.
  EXPECT_EQ(page.attribute("html", "data-caption-suppressed"), "false");
  EXPECT_EQ(page.value("getComputedStyle(document.documentElement, '::after').content"), "\"\"");

  // This page's row has no title of its own: nothing changes.
  const Json before = page.value("document.querySelector('[data-kv-caption-host]').textContent");
  page.run("VexoTitlebar.setTitle('Elsewhere'); return true;");
  EXPECT_EQ(page.value("document.querySelector('[data-kv-caption-host]').textContent"), before);
  // setTitle must not create a title bar where the page has none.
  EXPECT_EQ(page.value("document.querySelectorAll('.kv-titlebar').length"), 0);
}

}  // namespace
}  // namespace scrivela::page
