// VexoTitlebar: the window caption. The window wears the desktop's own
// caption (the system mode) or one the page draws into its caption row (the
// integrated mode), which looks like the desktop's through the appearance
// the native side reads, and behaves like one through the shell's window
// operations and the native edge resizing. The mode is decided once per page
// load; only a failed hand-over to the native side falls back to the system
// caption, and before the window was handed over.
(function () {
  "use strict";

  var MODES = ["system", "integrated"];
  var SETTING = "titlebar";
  // What the caption looks like when the native side cannot say.
  var FALLBACK_APPEARANCE = Object.freeze({
    platform: "windows",
    style: "system",
    layout: ":minimize,maximize,close",
    icons: Object.freeze({}),
  });
  // A press inside one of these is the control's, not the window's.
  var NO_DRAG = "button, a[href], input, select, textarea, label, summary, details, [role=button], " +
    "[role=textbox], [role=tab], [role=checkbox], [role=menuitem], [contenteditable], [data-kv-no-drag], " +
    ".kv-caption-buttons";
  // Only an image of this form reaches a style property: nothing in it can
  // end the url() it is put in.
  var PNG_DATA_URL = /^data:image\/png;base64,[A-Za-z0-9+\/=]+$/;
  var SVG = "http://www.w3.org/2000/svg";
  var HOVER_POLL_MS = 32;

  var BUTTONS = [
    { name: "minimize", part: "min", key: "minimise", label: "Minimise" },
    { name: "maximize", part: "max", key: "maximise", label: "Maximise" },
    { name: "close", part: "close", key: "close", label: "Close" },
  ];
  var RESTORE_LABEL = "Restore";

  var EDGES = {
    n: "North", nw: "NorthWest", ne: "NorthEast",
    s: "South", w: "West", e: "East", sw: "SouthWest", se: "SouthEast",
  };
  var TOP_EDGES = ["n", "nw", "ne"];

  // Outline drawings: lines (polyline points or path data) and rectangles.
  var BREEZE_GLYPHS = {
    minimise: [["polyline", "4,6 8,10 12,6"]],
    maximise: [["polyline", "4,10 8,6 12,10"]],
    restore: [["rect", 3, 6, 7, 7], ["path", "M6 6V3h7v7h-3"]],
    close: [["path", "M4 4l8 8M12 4l-8 8"]],
  };
  var PLAIN_GLYPHS = {
    minimise: [["path", "M0 5h10"]],
    maximise: [["rect", 0.5, 0.5, 9, 9]],
    restore: [["rect", 0.5, 2.5, 7, 7], ["path", "M2.5 2.5v-2h7v7h-2"]],
    close: [["path", "M0.5 0.5l9 9M9.5 0.5l-9 9"]],
  };
  var FONT_GLYPHS = { minimise: "\uE921", maximise: "\uE922", restore: "\uE923", close: "\uE8BB" };

  var root = document.documentElement;
  var state = {
    mode: "system",
    installed: false,
    suppressed: false,
    hoverTimer: null,
  };
  // The bridge ------------------------------------------------------------

  function shell() {
    var bridge = window.ScrivelaShell;
    return bridge && typeof bridge.invoke === "function" ? bridge : null;
  }

  function call(name, args) {
    var bridge = shell();
    if (!bridge) return Promise.reject(new Error("The window caption needs the desktop application."));
    try {
      return Promise.resolve(bridge.invoke(name, args));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  function reasonText(reason) {
    return reason instanceof Error ? reason.message : String(reason);
  }

  function note(name) {
    return function (reason) {
      console.warn("[titlebar] " + name + ": " + reasonText(reason));
    };
  }

  // Best effort: a failure is noted on the console and the fallback stands
  // in for the answer.
  function ask(name, args, fallback) {
    return call(name, args).then(null, function (reason) {
      note(name)(reason);
      return fallback;
    });
  }

  // The window this page is shown in, through the shell's window operations.
  function currentWindow() {
    var bridge = shell();
    if (!bridge) return null;
    function operation(name) {
      var command = "plugin:window|" + name;
      return function (args) {
        return call(command, args).then(null, note(command));
      };
    }
    return {
      minimize: operation("minimize"),
      toggleMaximize: operation("toggle_maximize"),
      close: operation("close"),
      startDragging: operation("start_dragging"),
      startResizeDragging: function (direction) {
        return operation("start_resize_dragging")({ value: direction });
      },
      setBackgroundColor: function (rgba) {
        return operation("set_background_color")({ color: rgba });
      },
      // A failed question counts as not maximised.
      isMaximized: function () {
        return call("plugin:window|is_maximized").then(function (value) {
          return value === true;
        }, function (reason) {
          note("plugin:window|is_maximized")(reason);
          return false;
        });
      },
      onResized: function (handler) {
        return Promise.resolve().then(function () { return bridge.listen("resize", handler); })
          .then(null, note("plugin:event|listen"));
      },
      onFocusChanged: function (handler) {
        return Promise.resolve().then(function () { return bridge.listen("focus", handler); })
          .then(null, note("plugin:event|listen"));
      },
    };
  }

  // The mode -------------------------------------------------------------

  function isMode(value) {
    return MODES.indexOf(value) >= 0;
  }

  function available() {
    return ask("titlebar_default", undefined, false).then(function (value) {
      return value === true;
    });
  }

  function chooseMode() {
    return ask("get_setting", { key: SETTING }, null).then(function (stored) {
      if (isMode(stored)) return stored;
      return available().then(function (integrated) {
        return integrated ? "integrated" : "system";
      });
    });
  }

  function setMode(next) {
    if (!isMode(next)) return Promise.resolve(false);
    // Stored for the next start: the caption on screen stays as it is.
    return call("set_setting", { key: SETTING, value: next }).then(function () {
      return true;
    }, function (reason) {
      note("set_setting")(reason);
      return false;
    });
  }

  // A page with a mode chooser gets it wired.
  function wireChooser() {
    var chooser = document.getElementById("titlebar-mode");
    if (!chooser || chooser.tagName !== "SELECT") return Promise.resolve();
    return available().then(function (ok) {
      chooser.hidden = !ok;
      if (!ok) return;
      chooser.value = state.mode;
      chooser.addEventListener("change", function () { setMode(chooser.value); });
    });
  }

  // The appearance -------------------------------------------------------

  function text(value, fallback) {
    return typeof value === "string" ? value : fallback;
  }

  function normalised(answer) {
    if (!answer || typeof answer !== "object" || Array.isArray(answer)) return FALLBACK_APPEARANCE;
    var icons = answer.icons && typeof answer.icons === "object" && !Array.isArray(answer.icons) ? answer.icons : {};
    return {
      platform: text(answer.platform, FALLBACK_APPEARANCE.platform),
      style: text(answer.style, FALLBACK_APPEARANCE.style),
      layout: text(answer.layout, FALLBACK_APPEARANCE.layout),
      icons: icons,
      cornerRadius: answer.cornerRadius,
    };
  }

  function cornerRadius(appearance) {
    var radius = appearance.cornerRadius;
    if (typeof radius === "number" && isFinite(radius)) return Math.min(16, Math.max(0, radius));
    return appearance.style === "adwaita" ? 12 : 8;
  }

  // Whether one of the icon fonts of the "windows" platform is installed:
  // its glyphs come out at another width than the fallback face's.
  function iconFontInstalled() {
    var canvas = document.createElement("canvas");
    var context = canvas.getContext && canvas.getContext("2d");
    if (!context) return false;
    var sample = FONT_GLYPHS.minimise + FONT_GLYPHS.close + "mmwi";
    return ["Segoe Fluent Icons", "Segoe MDL2 Assets"].some(function (family) {
      return ["monospace", "serif"].some(function (fallback) {
        context.font = "32px " + fallback;
        var plain = context.measureText(sample).width;
        context.font = "32px \"" + family + "\", " + fallback;
        return context.measureText(sample).width !== plain;
      });
    });
  }

  // Building the caption ---------------------------------------------------

  function element(tag, className) {
    var made = document.createElement(tag);
    if (className) made.className = className;
    return made;
  }

  function captionRow() {
    var host = document.querySelector("[data-kv-caption-host]");
    if (host) {
      root.setAttribute("data-titlebar-mount", "host");
      return host;
    }
    var bar = document.querySelector(".kv-titlebar");
    if (!bar) {
      bar = element("div", "kv-titlebar");
      var title = element("span", "kv-titlebar-title");
      title.textContent = document.title;
      bar.appendChild(title);
      document.body.insertBefore(bar, document.body.firstChild);
    }
    if (!bar.querySelector(".kv-titlebar-drag")) bar.appendChild(element("div", "kv-titlebar-drag"));
    root.setAttribute("data-titlebar-mount", "standalone");
    return bar;
  }

  function drawing(shapes, grid, width) {
    var svg = document.createElementNS(SVG, "svg");
    svg.setAttribute("class", "kv-caption-glyph");
    svg.setAttribute("viewBox", "0 0 " + grid + " " + grid);
    svg.setAttribute("aria-hidden", "true");
    svg.setAttribute("focusable", "false");
    svg.setAttribute("fill", "none");
    svg.setAttribute("stroke", "currentColor");
    svg.setAttribute("stroke-width", String(width));
    shapes.forEach(function (shape) {
      var part = document.createElementNS(SVG, shape[0]);
      if (shape[0] === "rect") {
        part.setAttribute("x", String(shape[1]));
        part.setAttribute("y", String(shape[2]));
        part.setAttribute("width", String(shape[3]));
        part.setAttribute("height", String(shape[4]));
      } else {
        part.setAttribute(shape[0] === "polyline" ? "points" : "d", shape[1]);
      }
      svg.appendChild(part);
    });
    return svg;
  }

  // The first of: the desktop's icon, the breeze outline, the icon font,
  // the plain outline.
  function paint(button, key, appearance, fontInstalled) {
    while (button.firstChild) button.removeChild(button.firstChild);
    var icon = appearance.icons[key];
    if (typeof icon === "string" && PNG_DATA_URL.test(icon)) {
      var image = element("span", "kv-caption-theme-icon");
      image.setAttribute("aria-hidden", "true");
      image.style.setProperty("--caption-icon", "url(\"" + icon + "\")");
      button.appendChild(image);
    } else if (appearance.style === "breeze") {
      button.appendChild(drawing(BREEZE_GLYPHS[key], 16, 1.5));
    } else if (appearance.platform === "windows" && fontInstalled) {
      var glyph = element("span", "kv-caption-font-glyph");
      glyph.setAttribute("aria-hidden", "true");
      glyph.textContent = FONT_GLYPHS[key];
      button.appendChild(glyph);
    } else {
      button.appendChild(drawing(PLAIN_GLYPHS[key], 10, 1));
    }
  }

  function captionButton(spec, linux) {
    var button = element("button", "kv-caption-btn kv-caption-" + spec.part);
    button.type = "button";
    button.setAttribute("aria-label", spec.label);
    button.title = spec.label;
    if (!linux) button.tabIndex = -1;
    return button;
  }

  // Left names first, then right names; each button where it is first
  // named, the others removed.
  function placeButtons(row, group, buttons, layout) {
    var colon = layout.indexOf(":");
    var left = colon < 0 ? layout : layout.slice(0, colon);
    var right = colon < 0 ? "" : layout.slice(colon + 1);
    var placed = [];
    var leading = null;
    function place(names, side) {
      names.split(",").forEach(function (name) {
        var button = buttons[name];
        if (!button || placed.indexOf(button) >= 0) return;
        placed.push(button);
        if (side === "left") {
          if (!leading) leading = element("div", "kv-caption-buttons kv-caption-leading");
          leading.appendChild(button);
        } else {
          group.appendChild(button);
        }
      });
    }
    place(left, "left");
    place(right, "right");
    Object.keys(buttons).forEach(function (name) {
      if (placed.indexOf(buttons[name]) < 0 && buttons[name].parentNode) buttons[name].parentNode.removeChild(buttons[name]);
    });
    if (leading) row.insertBefore(leading, row.firstChild);
  }

  function buildCaption(appearance) {
    var linux = appearance.platform === "linux";
    var row = captionRow();
    var group = row.querySelector(".kv-caption-buttons:not(.kv-caption-leading)");
    if (!group) {
      group = element("div", "kv-caption-buttons");
      BUTTONS.forEach(function (spec) { group.appendChild(captionButton(spec, linux)); });
      row.appendChild(group);
    }
    var buttons = {};
    BUTTONS.forEach(function (spec) {
      var button = group.querySelector(".kv-caption-" + spec.part);
      if (button) buttons[spec.name] = button;
    });
    var fontInstalled = appearance.platform === "windows" && iconFontInstalled();
    BUTTONS.forEach(function (spec) {
      if (buttons[spec.name]) paint(buttons[spec.name], spec.key, appearance, fontInstalled);
    });
    if (linux) placeButtons(row, group, buttons, appearance.layout);
    return {
      row: row,
      buttons: buttons,
      appearance: appearance,
      fontInstalled: fontInstalled,
      groups: function () { return row.querySelectorAll(".kv-caption-buttons"); },
    };
  }

  function removeButtons(built) {
    Array.prototype.forEach.call(built.groups(), function (group) {
      if (group.parentNode) group.parentNode.removeChild(group);
    });
  }

  // Wiring ----------------------------------------------------------------

  function wireDragging(built, win) {
    document.addEventListener("mousedown", function (event) {
      if (event.button !== 0) return;
      var target = event.target instanceof Element ? event.target : null;
      if (!target) return;
      if (!built.row.contains(target) && !target.closest("[data-kv-caption-drag]")) return;
      if (target.closest(NO_DRAG)) return;
      if (event.detail === 2) win.toggleMaximize();
      else win.startDragging();
    });
  }

  function wireStrips(built, win) {
    var linux = built.appearance.platform === "linux";
    var edges = linux ? Object.keys(EDGES) : TOP_EDGES;
    edges.forEach(function (edge) {
      var strip = document.querySelector(".kv-resize-" + edge);
      if (!strip) {
        strip = element("div", "kv-resize-edge kv-resize-" + edge);
        strip.setAttribute("aria-hidden", "true");
        document.body.appendChild(strip);
      }
      strip.addEventListener("mousedown", function (event) {
        if (event.button !== 0) return;
        event.preventDefault();
        event.stopPropagation();
        var selection = window.getSelection && window.getSelection();
        if (selection) selection.removeAllRanges();
        // On Linux the native edge gesture resizes; here the press only
        // stays away from the page.
        if (!linux) win.startResizeDragging(EDGES[edge]);
      });
    });
  }

  function wireButtons(built, win) {
    var buttons = built.buttons;
    if (buttons.minimize) buttons.minimize.addEventListener("click", function () { win.minimize(); });
    if (buttons.maximize) buttons.maximize.addEventListener("click", function () { win.toggleMaximize(); });
    if (buttons.close) buttons.close.addEventListener("click", function () { win.close(); });
  }

  function captionInset(maximized, windows) {
    if (!windows || !maximized) return "0px";
    var ratio = window.devicePixelRatio || 1;
    return Math.round(8 * ratio) / ratio + "px";
  }

  // The Maximise button and the root follow the window's state; a late
  // answer of an earlier question is dropped.
  function followMaximized(built, win) {
    var asked = 0;
    var windows = built.appearance.platform === "windows";
    return function () {
      var mine = ++asked;
      return win.isMaximized().then(function (maximized) {
        if (mine !== asked) return;
        var button = built.buttons.maximize;
        if (button) {
          paint(button, maximized ? "restore" : "maximise", built.appearance, built.fontInstalled);
          var label = maximized ? RESTORE_LABEL : "Maximise";
          button.setAttribute("aria-label", label);
          button.title = label;
        }
        root.setAttribute("data-window-maximized", maximized ? "true" : "false");
        root.style.setProperty("--kv-caption-inset", captionInset(maximized, windows));
      });
    };
  }

  function maxButtonRect(built) {
    var button = built.buttons.maximize;
    if (!button || state.suppressed || state.mode !== "integrated" || !button.isConnected)
      return { x: 0, y: 0, width: 0, height: 0 };
    var box = button.getBoundingClientRect();
    return { x: box.left, y: box.top, width: box.width, height: box.height };
  }

  function reporter(built) {
    var windows = built.appearance.platform === "windows";
    return function () {
      var height = built.row.getBoundingClientRect().height;
      if (height > 0) root.style.setProperty("--kv-caption-height", height + "px");
      if (windows) ask("titlebar_set_max_button", maxButtonRect(built), null);
    };
  }

  // The "windows" platform only: the native side tells whether the pointer
  // is over Maximise, asked only while the pointer is over the row.
  function wireHoverPoll(built) {
    var button = built.buttons.maximize;
    function stop() {
      if (state.hoverTimer !== null) window.clearInterval(state.hoverTimer);
      state.hoverTimer = null;
      if (button) button.classList.remove("is-hovered");
    }
    built.row.addEventListener("mouseenter", function () {
      if (!button || state.hoverTimer !== null) return;
      state.hoverTimer = window.setInterval(function () {
        ask("titlebar_max_hovered", undefined, false).then(function (hovered) {
          if (state.hoverTimer !== null) button.classList.toggle("is-hovered", hovered === true);
        });
      }, HOVER_POLL_MS);
    });
    built.row.addEventListener("mouseleave", stop);
    return stop;
  }

  function wire(built, win) {
    if (!win) return;
    var windows = built.appearance.platform === "windows";
    wireDragging(built, win);
    wireStrips(built, win);
    wireButtons(built, win);
    var follow = followMaximized(built, win);
    var report = reporter(built);
    var stopHover = windows ? wireHoverPoll(built) : function () {};
    follow();
    win.onResized(function () {
      follow();
      report();
    });
    win.onFocusChanged(function (event) {
      var active = event && event.payload === true;
      root.setAttribute("data-window-active", active ? "true" : "false");
      if (!active) stopHover();
    });
    window.addEventListener("resize", report);
    report();
  }

  // The "windows" platform only: the window's own background follows the
  // page's, so that no other colour shows while the window resizes.
  function keepBackground(win) {
    var sent = null;
    function update() {
      var colour = window.getComputedStyle(document.body).backgroundColor;
      var parts = /^rgba?\(\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)/.exec(colour || "");
      if (!parts) return;
      var rgba = [Number(parts[1]), Number(parts[2]), Number(parts[3]), 255];
      var key = rgba.join(",");
      if (key === sent) return;
      sent = key;
      win.setBackgroundColor(rgba);
    }
    update();
    new MutationObserver(update).observe(root, { attributes: true, attributeFilter: ["class", "data-theme", "style"] });
    if (window.matchMedia) {
      var scheme = window.matchMedia("(prefers-color-scheme: dark)");
      if (scheme.addEventListener) scheme.addEventListener("change", update);
    }
  }

  // Start-up --------------------------------------------------------------

  function fallBack(built, reason) {
    state.mode = "system";
    root.setAttribute("data-titlebar", "system");
    removeButtons(built);
    console.warn("Could not install integrated window controls", reason);
  }

  function integrate(answer) {
    var appearance = normalised(answer);
    root.setAttribute("data-caption-platform", appearance.platform);
    root.setAttribute("data-caption-style", appearance.style);
    root.setAttribute("data-caption-suppressed", state.suppressed ? "true" : "false");
    if (appearance.platform === "linux")
      root.style.setProperty("--kv-window-radius", cornerRadius(appearance) + "px");

    var built = buildCaption(appearance);
    var win = currentWindow();
    try {
      wire(built, win);
    } catch (error) {
      fallBack(built, error);
      return;
    }
    return call("titlebar_install").then(function () {
      window.addEventListener("kv-titlebar-layout", function () {
        window.dispatchEvent(new Event("resize"));
      });
      if (appearance.platform === "windows" && win) keepBackground(win);
    }, function (reason) {
      fallBack(built, reason);
    });
  }

  function start() {
    if (state.installed) return;
    state.installed = true;
    chooseMode().then(function (mode) {
      state.mode = mode;
      root.setAttribute("data-titlebar", mode);
      return wireChooser().then(function () {
        if (mode !== "integrated") return;
        return ask("titlebar_appearance", undefined, FALLBACK_APPEARANCE).then(integrate);
      });
    }).then(null, function (error) {
      console.error("[titlebar]", error);
    });
  }

  // Operations ------------------------------------------------------------

  function setTitle(title) {
    var element = document.querySelector(".kv-titlebar-title");
    if (element) element.textContent = String(title);
  }

  function suppress(hide) {
    state.suppressed = !!hide;
    root.setAttribute("data-caption-suppressed", state.suppressed ? "true" : "false");
    window.dispatchEvent(new Event("kv-titlebar-layout"));
  }

  window.VexoTitlebar = Object.freeze({
    mode: function () { return state.mode; },
    setTitle: setTitle,
    suppress: suppress,
    setMode: setMode,
    available: available,
  });

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start, { once: true });
  else start();
})();
