// The shared interface kit in the real page: context menus (placement,
// separators, text items, keys, the menu key, the clipboard), the page's
// resizable panes and the About fold. The kit's globals are called through
// WebDriver where that is simpler; keys and clicks are real input.
#include <cmath>

#include "kit.hpp"

namespace scrivela::page {
namespace {

// Opens a menu from plain JSON. Functions cannot travel through WebDriver, so build() gives each
// item an action here, submenus included, that appends its label to window.chosen. The result is
// null when ContextMenu.open gave null, otherwise the top menu's labels in order with '-' for a
// separator. Options left out mean the point 100, 100.
constexpr const char* OPEN_MENU = R"(
  const [items, options] = arguments;
  const build = list => list.map(i => i.separator ? {separator: true} : Object.assign({}, i, {
    action: () => { window.chosen = (window.chosen || []).concat([i.label]); },
    submenu: i.submenu ? build(i.submenu) : undefined}));
  const menu = ContextMenu.open(build(items), options || {x: 100, y: 100, label: 'Test'});
  return menu === null ? null : [...menu.children].map(c => c.classList.contains('context-menu-separator')
      ? '-' : c.querySelector('.context-menu-label').textContent);
)";

// Tells where the focus is in one word: a menu item's label, or else the element's id, or its tag
// name without an id. The same call can therefore check the focus inside a menu and after the menu
// has closed.
constexpr const char* FOCUSED_LABEL = R"(
  const e = document.activeElement;
  return e && e.classList.contains('context-menu-item') ? e.querySelector('.context-menu-label').textContent
                                                         : (e ? (e.id || e.tagName) : null);
)";

// Each menu item as [label, disabled sentence or null, aria-disabled].
constexpr const char* MENU_ITEMS = R"(
  const menu = document.querySelector('.context-menu');
  if (!menu) return null;
  return [...menu.querySelectorAll('.context-menu-item')].map(b => [
      b.querySelector('.context-menu-label').textContent, b.getAttribute('title'), b.getAttribute('aria-disabled')]);
)";

// The tests of this suite share one running program, so SetUp brings the page back to a known
// state before each. The reload also drops what a test left on window, such as window.chosen, its
// listeners and a wrapped Storage.prototype.
class ShellKit : public SuiteProgram {
 protected:
  static void SetUpTestSuite() { start(Target::program); }
  void SetUp() override {
    Program& page = program();
    page.run("if (window.ContextMenu) ContextMenu.close(false); return true;");
    // The size comes before the reload so that the page starts at this width. The pane tests count
    // on it: the rail is 234 pixels wide and may grow to 358 here, but not in a narrower window.
    page.resize(1280, 820);
    // Cleared before the reload, or the page would start again with pane widths that an earlier
    // test stored.
    page.clear_storage();
    page.reload();
    // The reload waits for the document alone; the library is opened after that. A failed ASSERT
    // here keeps the test's body from running on a half-started page.
    ASSERT_TRUE(page.wait_for("document.getElementById('library-name').textContent === 'Default.scvl'"));
  }
  Json focused() { return program().run(FOCUSED_LABEL); }
};

// Calls the placement function directly, with x, y, width, height and the window's size, plus the
// parent item's edges for a submenu. The expected numbers are built from the page's own inner
// size.
TEST_F(ShellKit, MenusArePlacedInsideTheWindow) {
  Program& page = program();
  const Json placed = page.run(R"(
    const W = innerWidth, H = innerHeight;
    return {W, H,
            right: ContextMenu.place(W - 10, 100, 200, 100, W, H),
            bottom: ContextMenu.place(100, H - 10, 200, 100, W, H),
            huge: ContextMenu.place(300, 300, W + 50, H + 50, W, H),
            submenu: ContextMenu.place(0, 0, 200, 100, W, H, {left: W - 150, right: W - 10, top: 50}),
            beside: ContextMenu.place(0, 0, 200, 100, W, H, {left: 100, right: 300, top: 50})};
  )");
  const int W = placed["W"].get<int>(), H = placed["H"].get<int>();
  // At 1280 wide the point is 1270 and a 200 pixel menu would pass the edge, so it opens to the
  // left of the point: 1270 - 200 = 1070.
  EXPECT_EQ(placed["right"]["left"], W - 210) << placed.dump();
  EXPECT_GE(placed["right"]["left"].get<int>(), 4);
  EXPECT_EQ(placed["right"]["top"], 100);
  // The same upwards: the point is at H - 10 and the menu is 100 high, so its top is H - 110.
  EXPECT_EQ(placed["bottom"]["top"], H - 110);
  // When the menu fits on neither side, both coordinates fall back to the 4 pixel margin.
  EXPECT_EQ(placed["huge"], Json({{"left", 4}, {"top", 4}}));
  // No room to the right of the parent, so the submenu goes to its left and overlaps it by 2
  // pixels: at 1280 wide, 1130 - 200 + 2 = 932. Its top is 4 above the parent's, 50 - 4 = 46.
  EXPECT_EQ(placed["submenu"]["left"], W - 150 - 200 + 2);
  EXPECT_EQ(placed["submenu"]["top"], 46);
  // With room on the right, the 2 pixel overlap is taken from the parent's right edge: 300 - 2 =
  // 298.
  EXPECT_EQ(placed["beside"]["left"], 298);

  // A menu taller than the window sits 4 pixels from the top and scrolls.
  Json many = Json::array();
  // Eighty items of 30 pixels each make 2400 pixels, far more than the 820 of the window.
  for (int i = 0; i < 80; ++i) many.push_back({{"label", "Item " + std::to_string(i)}});
  ASSERT_TRUE(page.run(OPEN_MENU, {many, {{"x", 100}, {"y", 300}}}).is_array());
  const Json box = page.run(R"(
    const m = document.querySelector('.context-menu'); const r = m.getBoundingClientRect();
    return {top: Math.round(r.top), height: Math.round(r.height), scrolls: m.scrollHeight > m.clientHeight,
            limit: innerHeight - 8};
  )");
  EXPECT_EQ(box["top"], 4) << box.dump();
  // The limit leaves 4 pixels free above and below the menu, hence the window's height less 8.
  EXPECT_LE(box["height"].get<int>(), box["limit"].get<int>()) << box.dump();
  EXPECT_EQ(box["scrolls"], true);
}

TEST_F(ShellKit, SeparatorsOnlyBetweenItems) {
  Program& page = program();
  const Json sep = {{"separator", true}};
  const Json a = {{"label", "A"}}, b = {{"label", "B"}};
  // The outer array is the script's argument list and the inner one the items; without the outer
  // one each item would arrive as an argument of its own. The leading and trailing separators go,
  // and the double one in the middle becomes one.
  EXPECT_EQ(page.run(OPEN_MENU, Json::array({Json::array({sep, a, sep, sep, b, sep})})),
            Json::array({"A", "-", "B"}));
  page.run("ContextMenu.close(false); return true;");
  // With separators alone nothing is left to show, so open returns null and puts no element in the
  // page.
  EXPECT_TRUE(page.run(OPEN_MENU, Json::array({Json::array({sep, sep})})).is_null());
  EXPECT_EQ(page.value("document.querySelectorAll('.context-menu').length"), 0);
  EXPECT_EQ(page.value("ContextMenu.isOpen()"), false);
}

// The listener sits on window, the last stop of a bubbling event, so it sees whether a handler
// further down prevented the default. Null stands for "no event yet", which false could not tell
// apart from an event that was let through.
TEST_F(ShellKit, RightClicksWithoutItemsOpenNoMenuAtAll) {
  Program& page = program();
  page.run(R"(
    window.prevented = null;
    window.addEventListener('contextmenu', e => { window.prevented = e.defaultPrevented; });
    return true;
  )");
  // The sidebar's empty foot, away from every field.
  page.context_click(60, 780);
  // The event has to arrive first: before it does, the check for no menu would pass without
  // proving anything.
  ASSERT_TRUE(page.wait_for("window.prevented !== null"));
  EXPECT_EQ(page.value("window.prevented"), true);
  EXPECT_EQ(page.value("document.querySelectorAll('.context-menu').length"), 0);
}

// Checks which text items are disabled and with what sentence. The fields are fixed in place and
// raised above the page so that a real right-click lands on them.
TEST_F(ShellKit, TextItemsFollowTheField) {
  Program& page = program();
  page.run(R"(
    const add = (id, type, readOnly) => {
      const field = document.createElement('input');
      field.id = id; field.type = type; field.readOnly = readOnly; field.value = 'secret words';
      field.style.cssText = 'position: fixed; left: 400px; top: ' + (id === 'test-password' ? 300 : 360) + 'px; z-index: 5';
      document.body.appendChild(field);
    };
    add('test-password', 'password', false);
    add('test-readonly', 'text', true);
    const password = document.getElementById('test-password');
    password.focus(); password.setSelectionRange(0, 6);
    return true;
  )");
  ASSERT_TRUE(page.context_click("#test-password"));
  ASSERT_TRUE(page.wait_for("document.querySelector('.context-menu')"));
  const std::string secret = "A password is not copied out of its field.";
  // The password field has a selection from 0 to 6, so Cut and Copy are refused because of the
  // field's type and not for want of a selection. An enabled item has null for both its title and
  // aria-disabled.
  EXPECT_EQ(page.run(MENU_ITEMS), Json::parse(R"([["Cut",")" + secret + R"(","true"],["Copy",")" + secret +
                                                R"(","true"],["Paste",null,null],["Select All",null,null]])"));
  page.press({key::ESCAPE});
  page.run("const f = document.getElementById('test-readonly'); f.focus(); f.setSelectionRange(2, 2); return true;");
  ASSERT_TRUE(page.context_click("#test-readonly"));
  ASSERT_TRUE(page.wait_for("document.querySelector('.context-menu')"));
  // The selection is collapsed at 2, so two reasons apply to Cut: nothing is selected and the
  // field is read-only. The read-only sentence wins. Copy needs no editing, so its sentence is
  // about the selection, and Select All stays enabled.
  EXPECT_EQ(page.run(MENU_ITEMS), Json::parse(R"([["Cut","This field cannot be edited.","true"],
      ["Copy","Select some text to copy it.","true"],["Paste","This field cannot be edited.","true"],
      ["Select All",null,null]])"));
  page.press({key::ESCAPE});
  page.run("document.getElementById('test-password').remove(); document.getElementById('test-readonly').remove(); return true;");
}

// Offsets 6 to 14, the end not included, pick "selected" out of "hello selected world". The
// expected clipboard text depends on them.
TEST_F(ShellKit, CopyFromTheTextMenuReachesTheClipboard) {
  Program& page = program();
  page.run(R"(
    const filter = document.getElementById('filter');
    filter.value = 'hello selected world';
    filter.focus(); filter.setSelectionRange(6, 14);
    return true;
  )");
  // The menu key keeps the selection where a click would move it.
  page.press({key::SHIFT, key::F10});
  ASSERT_TRUE(page.wait_for("document.querySelector('.context-menu')"));
  // The menu opens with its first item focused, so one Down reaches Copy. Both labels are asserted
  // because Enter acts on whatever has the focus.
  ASSERT_EQ(focused(), "Cut");
  page.press({key::DOWN});
  ASSERT_EQ(focused(), "Copy");
  page.press({key::ENTER});
  // The clipboard is read by a tool outside the page, so it is polled until the text gets there.
  EXPECT_TRUE(harness::wait_until([&] { return page.clipboard() == "selected"; }, seconds(10))) << page.clipboard();
  EXPECT_EQ(page.value("document.querySelectorAll('.context-menu').length"), 0);
  // Choosing an item gives the focus back to the field from which the menu was opened.
  EXPECT_EQ(page.value("document.activeElement.id"), "filter");
}

TEST_F(ShellKit, KeysMoveThroughItemsAndSubmenus) {
  Program& page = program();
  // A letter moves to the next item beginning with it, wrapping, either case.
  ASSERT_TRUE(page.run(OPEN_MENU, Json::array({Json::array({{{"label", "Open"}}, {{"label", "Other"}}, {{"label", "Move"}}})}))
                  .is_array());
  EXPECT_EQ(focused(), "Open");
  // The search starts after the focused item: from Open, "o" goes to Other. The capital then
  // passes Move and wraps round to Open.
  page.type("o");
  EXPECT_EQ(focused(), "Other");
  page.press({key::SHIFT, u'O'});
  EXPECT_EQ(focused(), "Open");

  // Down past the last item comes back to the first; Right opens a submenu,
  // Left goes back to its item.
  const Json items = Json::parse(R"([{"label": "A"}, {"separator": true}, {"label": "B", "disabled": "Not now."},
                                    {"label": "C", "submenu": [{"label": "X"}, {"label": "Y"}]}])");
  // Focuses a known element before the menu opens, so that the check after Escape has a definite
  // place to expect the focus.
  page.run("document.getElementById('add-items').focus(); return true;");
  ASSERT_TRUE(page.run(OPEN_MENU, Json::array({items})).is_array());
  page.press({key::END});
  EXPECT_EQ(focused(), "C");
  page.press({key::DOWN});
  // The separator takes no focus, so the ring is A, B, C: Down from C gives A, and Up from A gives
  // C.
  EXPECT_EQ(focused(), "A");
  page.press({key::UP});
  EXPECT_EQ(focused(), "C");
  page.press({key::RIGHT});
  EXPECT_EQ(focused(), "X");
  EXPECT_EQ(page.value("document.querySelectorAll('.context-menu').length"), 2);
  // Depth 0 is the top menu. Its last item is C, the one whose submenu is now open.
  EXPECT_EQ(page.attribute(".context-menu[data-depth='0'] .context-menu-item:last-child", "aria-expanded"), "true");
  page.press({key::LEFT});
  EXPECT_EQ(focused(), "C");
  EXPECT_EQ(page.value("document.querySelectorAll('.context-menu').length"), 1);
  // A disabled item is reached but does nothing.
  page.press({key::UP});
  EXPECT_EQ(focused(), "B");
  page.press({key::ENTER});
  EXPECT_EQ(page.value("ContextMenu.isOpen()"), true);
  // No item has been chosen since the page was reloaded, so window.chosen is still undefined,
  // which WebDriver hands over as null.
  EXPECT_TRUE(page.value("window.chosen").is_null());
  // Escape in the top menu closes the tree and gives the focus back.
  page.press({key::ESCAPE});
  EXPECT_EQ(page.value("ContextMenu.isOpen()"), false);
  EXPECT_EQ(focused(), "add-items");
  // Choosing an item closes the tree, then runs its action.
  ASSERT_TRUE(page.run(OPEN_MENU, Json::array({items})).is_array());
  page.press({key::ENTER});
  // A is focused on opening, so Enter chooses it. A list of just A also shows that the disabled B
  // added nothing earlier.
  EXPECT_EQ(page.value("window.chosen"), Json::array({"A"}));
  EXPECT_EQ(page.value("ContextMenu.isOpen()"), false);
}

// Installs a provider that has items for one button and null for other targets. install returns a
// function that undoes it; a function cannot be sent back to the test, so it is kept on window and
// called at the end.
TEST_F(ShellKit, TheMenuKeyOpensAMenuAtTheFocusedElement) {
  Program& page = program();
  page.run(R"(
    window.undoMenu = ContextMenu.install({label: 'Test', provide: (event, target) =>
        target && target.id === 'btn-import' ? [{label: 'Here'}] : null});
    document.getElementById('btn-import').focus();
    return true;
  )");
  page.press({key::SHIFT, key::F10});
  ASSERT_TRUE(page.wait_for("document.querySelector('.context-menu')"));
  const Json where = page.run(R"(
    const b = document.getElementById('btn-import').getBoundingClientRect();
    const m = document.querySelector('.context-menu').getBoundingClientRect();
    return [Math.round(m.left), Math.round(b.left + Math.min(24, b.width / 2)),
            Math.round(m.top), Math.round(b.top + Math.min(b.height, 24))];
  )");
  // A menu opened by key has no pointer position, so it starts inside the focused element: 24
  // pixels in, or half the width if that is less, and 24 down, or the full height if less. A
  // button 100 wide and 20 high would give 24 and 20.
  EXPECT_EQ(where[0], where[1]) << where.dump();
  EXPECT_EQ(where[2], where[3]) << where.dump();
  page.run("ContextMenu.close(false); window.undoMenu(); return true;");
}

TEST_F(ShellKit, ShortcutTextsAndMenuLooks) {
  Program& page = program();
  EXPECT_EQ(page.value("ContextMenu.shortcut('Mod+C')"), "Ctrl+C");
  // The second argument asks for the Mac symbols; without it the same shortcut is spelt out with
  // Ctrl.
  EXPECT_EQ(page.value("ContextMenu.shortcut('Mod+Shift+Delete', true)"), "⌘⇧⌫");
  EXPECT_EQ(page.value("ContextMenu.shortcut('Mod+Shift+Delete')"), "Ctrl+Shift+Delete");
  // The raw string needs its own delimiter: the colour ends in a bracket and a quote, which would
  // close a plain raw string in the middle of the JSON.
  ASSERT_TRUE(page.run(OPEN_MENU, Json::array({Json::parse(R"json([{"label": "Copy", "icon": "copy", "shortcut": "Mod+C"},
      {"label": "Move to Trash", "icon": "trash", "danger": true, "shortcut": "Delete"},
      {"label": "Blue", "swatch": "rgb(34, 154, 231)", "checked": true},
      {"label": "Unknown icon", "icon": "no-such-icon"}])json")})).is_array());
  const Json looks = page.run(R"(
    const m = document.querySelector('.context-menu');
    const items = [...m.querySelectorAll('.context-menu-item')];
    return {width: Math.round(m.getBoundingClientRect().width), limit: Math.min(360, innerWidth - 8),
            heights: items.map(i => Math.round(i.getBoundingClientRect().height)),
            danger: getComputedStyle(items[1]).color,
            shortcut: items[0].querySelector('.context-menu-shortcut').textContent,
            keys: items[0].getAttribute('aria-keyshortcuts'),
            swatch: items[2].querySelector('.context-menu-swatch') !== null,
            tick: items[2].querySelector('.context-menu-shortcut').textContent,
            icons: items.map(i => i.querySelectorAll('.context-menu-icon svg').length)};
  )");
  EXPECT_GE(looks["width"].get<int>(), 210) << looks.dump();
  // In this window the limit is 360, since innerWidth - 8 is larger; the second bound matters in
  // windows narrower than 368.
  EXPECT_LE(looks["width"].get<int>(), looks["limit"].get<int>()) << looks.dump();
  for (const Json& height : looks["heights"]) EXPECT_EQ(height, 30) << looks.dump();
  EXPECT_EQ(looks["danger"], "rgb(160, 32, 32)");
  EXPECT_EQ(looks["shortcut"], "Ctrl+C");
  // The ARIA attribute has its own spelling, Control, where the visible text says Ctrl.
  EXPECT_EQ(looks["keys"], "Control+C");
  EXPECT_EQ(looks["swatch"], true);
  // The tick of a checked item is shown in the element that otherwise holds the shortcut.
  EXPECT_EQ(looks["tick"], "✓");
  // An item with a swatch gets no icon drawing. An unknown icon name gives none either, but the
  // item itself still appears.
  EXPECT_EQ(looks["icons"], Json::array({1, 1, 0, 0}));
}

// A pane is made anew for each stored text, because the stored width is read when the pane is
// made. '900' is clamped to 640 in use while remembered() still gives 900. 'wide' and the empty
// text are no widths, so the initial 300 is used and remembered() gives null. 450.6 keeps its
// fraction.
TEST_F(ShellKit, StoredPaneWidthsAreClampedOrIgnored) {
  Program& page = program();
  const Json widths = page.run(R"(
    const handle = document.createElement('div');
    document.body.appendChild(handle);
    const make = () => Panes.resizable({handle, variable: '--test-pane', key: 'test.pane', min: 200, max: 640,
                                        initial: 300, target: handle});
    const out = [];
    for (const stored of ['900', 'wide', '', '450.6']) {
      localStorage.setItem('kestrovane.pane.test.pane', stored);
      const pane = make(); out.push([pane.width(), Panes.remembered('test.pane')]); pane.destroy();
    }
    localStorage.removeItem('kestrovane.pane.test.pane');
    handle.remove();
    return out;
  )");
  EXPECT_EQ(widths, Json::parse("[[640, 900], [300, null], [300, null], [450.6, 450.6]]"));
}

TEST_F(ShellKit, PaneHandlesByKeysDragsAndDoubleClicks) {
  Program& page = program();
  // These two are JavaScript expressions, not values: each use asks the page for the width at that
  // moment.
  const std::string detail = "getComputedStyle(document.documentElement).getPropertyValue('--pane-detail').trim()";
  const std::string rail = "getComputedStyle(document.documentElement).getPropertyValue('--pane-rail').trim()";
  EXPECT_EQ(page.value(rail), "234px");
  // Shift+ArrowLeft widens a pane on the right by 48 pixels, and keeps it.
  const double start = std::stod(page.value(detail).get<std::string>());
  page.run("document.getElementById('detail-handle').focus(); return true;");
  page.press({key::SHIFT, key::LEFT});
  // The property reads like "234px"; std::stod stops at the unit and gives the number.
  EXPECT_DOUBLE_EQ(std::stod(page.value(detail).get<std::string>()), start + 48);
  EXPECT_EQ(page.value("localStorage.getItem('kestrovane.pane.cite.detail')"),
            std::to_string(static_cast<int>(std::lround(start + 48))));

  // A drag: the width follows every move, and is stored once, on release.
  page.run(R"(
    window.railWidths = [];
    window.railStores = 0;
    new MutationObserver(() => railWidths.push(getComputedStyle(document.documentElement)
        .getPropertyValue('--pane-rail').trim())).observe(document.documentElement, {attributes: true,
                                                                                    attributeFilter: ['style']});
    const set = Storage.prototype.setItem;
    Storage.prototype.setItem = function (key, value) {
      if (key === 'kestrovane.pane.cite.rail') railStores++;
      return set.call(this, key, value);
    };
    return true;
  )");
  // Five moves of 20 pixels each take the rail from 234 to 334. The wrapped setItem counts writes
  // of the rail's key alone and passes them on to the real one.
  ASSERT_TRUE(page.drag("#rail-handle", 100, 0, 5));
  ASSERT_TRUE(page.wait_for("window.railStores === 1")) << page.value("JSON.stringify(window.railWidths)");
  // The set drops repeats but keeps the order of first appearance, so its last entry is the last
  // new width. Five different widths show that the pane followed each move and did not jump at the
  // end.
  const Json seen = page.value("[...new Set(window.railWidths)]");
  EXPECT_GE(seen.size(), 5u) << seen.dump();
  EXPECT_EQ(seen.back(), "334px") << seen.dump();
  EXPECT_EQ(page.value("localStorage.getItem('kestrovane.pane.cite.rail')"), "334");
  EXPECT_EQ(page.value("document.documentElement.classList.contains('pane-resizing')"), false);

  // A double click forgets the stored width and goes back to the first.
  ASSERT_TRUE(page.double_click("#rail-handle"));
  ASSERT_TRUE(page.wait_for(rail + " === '234px'"));
  // The key is removed, not rewritten with 234, so the width counts as never chosen.
  EXPECT_TRUE(page.value("localStorage.getItem('kestrovane.pane.cite.rail')").is_null());
}

// The limits and the default depend on the window: at 1000 pixels the rail starts at 190 and may
// reach 280, while at 1280 these are 234 and 358.
TEST_F(ShellKit, PaneLimitsFollowTheWindowsWidth) {
  Program& page = program();
  page.resize(1000, 820);
  EXPECT_EQ(page.attribute("#rail-handle", "aria-valuemin"), "150");
  EXPECT_EQ(page.attribute("#rail-handle", "aria-valuemax"), "280");
  EXPECT_EQ(page.attribute("#detail-handle", "aria-valuemin"), "300");
  EXPECT_EQ(page.attribute("#detail-handle", "aria-valuemax"), "420");
  EXPECT_EQ(page.attribute("#rail-handle", "aria-valuenow"), "190");
  page.run("document.getElementById('rail-handle').focus(); return true;");
  page.press({key::END});
  // End goes to the maximum and Home to the minimum, and both are stored like a width set by
  // dragging.
  EXPECT_EQ(page.value("localStorage.getItem('kestrovane.pane.cite.rail')"), "280");
  page.press({key::HOME});
  EXPECT_EQ(page.value("localStorage.getItem('kestrovane.pane.cite.rail')"), "150");
  page.resize(1280, 820);
  // Made again for the new width; the stored width stays.
  EXPECT_TRUE(page.wait_for("document.getElementById('rail-handle').getAttribute('aria-valuemax') === '358'"));
  // The default at this width is 234, so 150 shows that the stored width outlived the change of
  // limits.
  EXPECT_EQ(page.attribute("#rail-handle", "aria-valuenow"), "150");
}

// Opens the fold in the real program and then calls the text function with made-up facts. The body
// is filled some time after the click, hence the waits.
TEST_F(ShellKit, TheAboutFoldShowsTheBuildFacts) {
  Program& page = program();
  page.run(R"(
    document.getElementById('account-panel').hidden = false;
    document.querySelector('#account-panel .about-fold summary').click();
    return true;
  )");
  ASSERT_TRUE(page.wait_for("document.querySelector('#about-body .about-app')"));
  EXPECT_EQ(page.text("#about-body .about-app"), "Rovo 0.6.1");
  const Json rows = page.run(R"(
    return [...document.querySelectorAll('#about-body .about-facts dt')].map(t => [t.textContent,
        t.nextElementSibling.textContent]);
  )");
  EXPECT_EQ(rows[0], Json::array({"Suite", "Kestrovane 0.6.1"})) << rows.dump();
  std::vector<std::string> terms;
  for (const Json& row : rows) terms.push_back(row[0].get<std::string>());
  // Compares names and order together, so a row added, dropped or moved in the page has to be
  // changed here too.
  EXPECT_EQ(terms, (std::vector<std::string>{"Suite", "Release", "Build", "Commit", "Committed", "Built", "Platform",
                                             "WebKitGTK", "Engine"}));
  // Closed and opened again, it is filled afresh.
  page.run(R"(
    document.querySelector('#about-body .about-app').setAttribute('data-old', '');
    const fold = document.querySelector('#account-panel .about-fold');
    fold.open = false;
    return true;
  )");
  page.run("document.querySelector('#account-panel .about-fold summary').click(); return true;");
  // The old heading was marked with data-old, so this selector matches only an element made after
  // the fold was opened again.
  ASSERT_TRUE(page.wait_for("document.querySelector('#about-body .about-app:not([data-old])')"));

  // Facts picked for the fallbacks: an empty release reads "development build", and a gitState
  // that reports a failure makes the commit unknown, although a commit and modified are both
  // given.
  const Json lines = page.run(R"(
    return VexoAbout.lines({app: 'Rovo', version: '0.6.1', suiteVersion: '0.6.1', release: '', build: '7',
                            commit: 'abc123', modified: true, gitState: 'git failed: x', built: 'B', target: 'T',
                            profile: 'debug', shell: '2.50.6'});
  )");
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "Rovo 0.6.1");
  EXPECT_EQ(lines[1], "Kestrovane 0.6.1, development build");
  EXPECT_EQ(lines[2], "Build 7, commit unknown (git failed: x)");
  EXPECT_EQ(lines[3], "Built B for T (debug)");
  EXPECT_EQ(lines[4], "WebKitGTK 2.50.6");
  EXPECT_EQ(lines[5], page.value("navigator.userAgent"));
}

// Runs the host whose page gets its answers from rules set by the test. It has no SetUp, so a test
// has to load its page with standin_page first.
class KitStandin : public SuiteProgram {
 protected:
  static void SetUpTestSuite() { start(Target::host); }
};

TEST_F(KitStandin, AboutIsAskedAtEachOpeningAndItsDetailsCopied) {
  Program& host = program();
  const Json about = Json::parse(R"({"app": "Rovo", "version": "0.6.1", "suiteVersion": "0.6.1", "release": "2026.1",
      "build": "12", "commit": "abc123", "commitDate": "", "modified": true, "gitState": "modified", "built": "when",
      "target": "x86_64-unknown-linux-gnu", "profile": "release", "shell": "2.50.6"})");
  standin_page(host, {{"about_info", {{"ok", about}}}});
  // Closes the fold before each round, so that the click that follows opens it; on the second
  // round it would otherwise close it.
  const std::string open = R"(
    document.getElementById('account-panel').hidden = false;
    const fold = document.querySelector('#account-panel .about-fold');
    fold.open = false;
    return true;
  )";
  for (int opening = 1; opening <= 2; ++opening) {
    host.run(open);
    host.run("document.querySelector('#account-panel .about-fold summary').click(); return true;");
    // The count must match the round exactly: a page that kept the first answer would stay at 1
    // and fail on the second opening.
    ASSERT_TRUE(host.wait_for("__standin.calls('about_info').length === " + std::to_string(opening)));
    ASSERT_TRUE(host.wait_for("document.querySelector('#about-body .about-copy')"));
  }
  // No commit date: its row is left out; a release build says nothing more.
  EXPECT_EQ(host.value("[...document.querySelectorAll('#about-body dt')].map(t => t.textContent).join(',')"),
            "Suite,Release,Build,Commit,Built,Platform,WebKitGTK,Engine");
  EXPECT_EQ(host.value("[...document.querySelectorAll('#about-body dd')][1].textContent"), "2026.1");
  // The expected text comes from the same function and the same facts, so the later comparison
  // checks that the button copies exactly these lines.
  const Json lines = host.run("return VexoAbout.lines(arguments[0]);", Json::array({about}));

  ASSERT_TRUE(host.click("#about-body .about-copy"));
  ASSERT_TRUE(host.wait_for("document.querySelector('#about-body .about-copy').textContent === 'Copied'"));
  // Joins the lines with a line break between them and none at the end, as the clipboard must have
  // it.
  std::string expected;
  for (const Json& line : lines) expected += (expected.empty() ? "" : "\n") + line.get<std::string>();
  EXPECT_EQ(host.clipboard(), expected);
  EXPECT_EQ(lines[2], "Build 12, commit abc123 with uncommitted changes");
  // The host's clock moves only when told, so the edge can be tested exactly: after 1999
  // milliseconds the button still says Copied, and one more brings the old label back.
  host.run("__clock.advance(1999); return true;");
  EXPECT_EQ(host.text("#about-body .about-copy"), "Copied");
  host.run("__clock.advance(1); return true;");
  EXPECT_EQ(host.text("#about-body .about-copy"), "Copy details");
}

}  // namespace
}  // namespace scrivela::page
