// Panes: panes the user drags wider or narrower, each width remembered per
// computer in local storage under "kestrovane.pane." + key.
(function () {
  "use strict";

  var PREFIX = "kestrovane.pane.";

  // The stored width, or null when there is none worth using.
  function remembered(key) {
    var text;
    try {
      text = window.localStorage.getItem(PREFIX + key);
    } catch (error) {
      return null;
    }
    if (typeof text !== "string" || text.trim() === "") return null;
    var width = Number(text);
    return isFinite(width) ? width : null;
  }

  function forget(key) {
    try { window.localStorage.removeItem(PREFIX + key); } catch (error) { /* unremembered */ }
  }

  function store(key, width) {
    if (!key) return;
    try { window.localStorage.setItem(PREFIX + key, String(Math.round(width))); } catch (error) { /* unremembered */ }
  }

  function number(value, fallback) {
    var n = Number(value);
    return value === undefined || value === null || !isFinite(n) ? fallback : n;
  }

  function resizable(options) {
    options = options || {};
    var handle = typeof options.handle === "string" ? document.getElementById(options.handle) : options.handle;
    if (!handle) return null;
    var min = number(options.min, 120);
    var max = number(options.max, 640);
    var clamp = function (width) { return Math.min(max, Math.max(min, width)); };
    var initial = clamp(number(options.initial, min));
    var key = options.key;
    var target = options.target || document.documentElement;
    var end = options.edge === "end";
    var current = initial;

    function set(width, save) {
      current = clamp(width);
      target.style.setProperty(options.variable, current + "px");
      handle.setAttribute("aria-valuenow", String(Math.round(current)));
      if (save) store(key, current);
      if (typeof options.onChange === "function") options.onChange(current);
    }

    var stored = key ? remembered(key) : null;
    set(stored !== null ? stored : initial, false);
    handle.setAttribute("role", "separator");
    handle.setAttribute("aria-orientation", "vertical");
    handle.setAttribute("aria-valuemin", String(Math.round(min)));
    handle.setAttribute("aria-valuemax", String(Math.round(max)));
    if (!handle.hasAttribute("tabindex")) handle.tabIndex = 0;
    if (!handle.hasAttribute("aria-label") && !handle.hasAttribute("aria-labelledby"))
      handle.setAttribute("aria-label", "Resize panel");

    var drag = null;
    function onDown(event) {
      if (event.button !== 0) return;
      event.preventDefault();
      drag = { x: event.clientX, width: current, pointer: event.pointerId };
      try { handle.setPointerCapture(event.pointerId); } catch (error) { /* moves still reach the handle */ }
      document.documentElement.classList.add("pane-resizing");
    }
    function onMove(event) {
      if (!drag) return;
      var moved = event.clientX - drag.x;
      set(drag.width + (end ? -moved : moved), false);
    }
    function onUp() {
      if (!drag) return;
      try { handle.releasePointerCapture(drag.pointer); } catch (error) { /* already released */ }
      drag = null;
      document.documentElement.classList.remove("pane-resizing");
      store(key, current);
    }
    function onKey(event) {
      var by = event.shiftKey ? 48 : 16;
      var width;
      if (event.key === "ArrowLeft") width = current + (end ? by : -by);
      else if (event.key === "ArrowRight") width = current + (end ? -by : by);
      else if (event.key === "Home") width = min;
      else if (event.key === "End") width = max;
      else if (event.key === "Enter" || event.key === " ") width = initial;
      else return;
      event.preventDefault();
      set(width, true);
    }
    function onDouble() {
      forget(key);
      set(initial, false);
    }

    handle.addEventListener("pointerdown", onDown);
    handle.addEventListener("pointermove", onMove);
    handle.addEventListener("pointerup", onUp);
    handle.addEventListener("pointercancel", onUp);
    handle.addEventListener("keydown", onKey);
    handle.addEventListener("dblclick", onDouble);

    return {
      set: function (width) { set(number(width, current), true); },
      reset: onDouble,
      width: function () { return current; },
      destroy: function () {
        handle.removeEventListener("pointerdown", onDown);
        handle.removeEventListener("pointermove", onMove);
        handle.removeEventListener("pointerup", onUp);
        handle.removeEventListener("pointercancel", onUp);
        handle.removeEventListener("keydown", onKey);
        handle.removeEventListener("dblclick", onDouble);
        if (drag) onUp();
      },
    };
  }

  window.Panes = Object.freeze({ resizable: resizable, remembered: remembered, forget: forget });
})();
