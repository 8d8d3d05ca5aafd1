// ContextMenu: the application's own right-click and keyboard menus, in
// place of the web engine's. At most one tree is open: the top menu and its
// open submenus. Labels and sentences enter as text; only the icon set's own
// drawings enter as markup.
(function () {
  "use strict";

  var MARGIN = 4;
  var TEXT_TYPES = ["text", "search", "email", "url", "tel", "password", "number"];

  var stack = [];            // open menu elements, the top menu first
  var returnTo = null;       // gets the focus back when the tree closes
  var savedRange = null;     // an editable area's selection when its menu opened
  var itemOf = new WeakMap();    // item button -> item
  var parentOf = new WeakMap();  // submenu -> the item button it hangs from
  var treeWatch = null;
  var keyOpenedAt = -Infinity;  // when a menu key last asked for a menu

  function isMac() {
    var platform = (navigator.userAgentData && navigator.userAgentData.platform) || navigator.platform || "";
    return /mac/i.test(platform);
  }

  function shortcut(keys, mac) {
    var text = String(keys === undefined || keys === null ? "" : keys);
    if (mac === undefined) mac = isMac();
    if (!mac) return text.replace(/\bMod\b/g, "Ctrl");
    var signs = { Mod: "⌘", Shift: "⇧", Alt: "⌥", Ctrl: "⌃", Delete: "⌫" };
    return text.split("+").map(function (key) {
      return Object.prototype.hasOwnProperty.call(signs, key) ? signs[key] : key;
    }).join("");
  }

  function place(x, y, width, height, windowWidth, windowHeight, parent) {
    var left, top;
    if (parent) {
      left = parent.right - 2;
      if (left + width > windowWidth - MARGIN) left = parent.left - width + 2;
      top = parent.top - 4;
    } else {
      left = x;
      top = y;
      if (left + width > windowWidth - MARGIN) left = x - width;
      if (top + height > windowHeight - MARGIN) top = y - height;
    }
    left = Math.max(MARGIN, Math.min(left, windowWidth - width - MARGIN));
    top = Math.max(MARGIN, Math.min(top, windowHeight - height - MARGIN));
    return { left: Math.round(left), top: Math.round(top) };
  }

  function step(items, start, delta) {
    var n = items ? items.length : 0;
    for (var i = 1; i <= n; i++) {
      var index = (((start + delta * i) % n) + n) % n;
      if (items[index] && !items[index].separator) return index;
    }
    return -1;
  }

  // Separators only between items: none first, none doubled, none last.
  function tidy(items) {
    var out = [];
    (Array.isArray(items) ? items : []).forEach(function (item) {
      if (!item) return;
      if (item.separator) {
        if (out.length && !out[out.length - 1].separator) out.push(item);
      } else {
        out.push(item);
      }
    });
    while (out.length && out[out.length - 1].separator) out.pop();
    return out;
  }

  function iconMarkup(name) {
    var set = window.Icons || window.ShellIcons;
    var icons = set && set.ICONS;
    return icons && Object.prototype.hasOwnProperty.call(icons, name) ? icons[name] : "";
  }

  function span(className, text) {
    var element = document.createElement("span");
    element.className = className;
    if (text !== undefined) element.textContent = text;
    return element;
  }

  function build(items, depth, label) {
    var list = tidy(items);
    if (!list.some(function (item) { return !item.separator; })) return null;
    var menu = document.createElement("div");
    menu.className = "context-menu";
    menu.setAttribute("role", "menu");
    menu.setAttribute("aria-label", label === undefined || label === null ? "" : String(label));
    menu.setAttribute("data-depth", String(depth));
    menu.tabIndex = -1;
    list.forEach(function (item) {
      if (item.separator) {
        var separator = span("context-menu-separator");
        separator.setAttribute("role", "separator");
        menu.appendChild(separator);
        return;
      }
      var button = document.createElement("button");
      button.type = "button";
      button.className = "context-menu-item" + (item.danger ? " danger" : "");
      button.tabIndex = -1;
      var check = typeof item.checked === "boolean";
      button.setAttribute("role", check ? "menuitemcheckbox" : "menuitem");
      if (check) button.setAttribute("aria-checked", String(item.checked));
      var hasSubmenu = Array.isArray(item.submenu);
      if (hasSubmenu) {
        button.setAttribute("aria-haspopup", "menu");
        button.setAttribute("aria-expanded", "false");
      }
      if (item.disabled) {
        button.setAttribute("aria-disabled", "true");
        if (typeof item.disabled === "string") {
          button.title = item.disabled;
          button.setAttribute("aria-description", item.disabled);
        }
      }
      var iconCell = span("context-menu-icon");
      iconCell.setAttribute("aria-hidden", "true");
      if (item.swatch) {
        var swatch = span("context-menu-swatch");
        swatch.style.background = String(item.swatch);
        iconCell.appendChild(swatch);
      } else {
        iconCell.innerHTML = iconMarkup(item.checked === true ? "check" : item.icon);
      }
      button.appendChild(iconCell);
      button.appendChild(span("context-menu-label", item.label === undefined || item.label === null ? "" : String(item.label)));
      if (hasSubmenu) {
        button.appendChild(span("context-menu-arrow", "›"));
      } else if (item.swatch && item.checked === true) {
        button.appendChild(span("context-menu-shortcut", "✓"));
      } else if (item.shortcut) {
        button.appendChild(span("context-menu-shortcut", shortcut(item.shortcut)));
        button.setAttribute("aria-keyshortcuts", String(item.shortcut).replace(/\bMod\b/g, isMac() ? "Meta" : "Control"));
      }
      itemOf.set(button, item);
      menu.appendChild(button);
    });
    return menu;
  }

  function entries(menu) {
    return Array.prototype.slice.call(menu.children);
  }

  function asItems(menu) {
    return entries(menu).map(function (element) {
      return { separator: element.classList.contains("context-menu-separator") };
    });
  }

  function focusAt(menu, index) {
    var element = entries(menu)[index];
    if (element) element.focus({ preventScroll: false });
  }

  function focusFirst(menu) {
    focusAt(menu, step(asItems(menu), -1, 1));
  }

  function position(menu, x, y, parentRect) {
    var box = menu.getBoundingClientRect();
    var at = place(x, y, box.width, box.height, window.innerWidth, window.innerHeight, parentRect);
    menu.style.left = at.left + "px";
    menu.style.top = at.top + "px";
  }

  function depthOf(menu) {
    return stack.indexOf(menu);
  }

  function closeFrom(depth) {
    while (stack.length > depth) {
      var menu = stack.pop();
      var parent = parentOf.get(menu);
      if (parent) parent.setAttribute("aria-expanded", "false");
      menu.remove();
    }
  }

  function openSubmenu(button, focusInto) {
    var item = itemOf.get(button);
    if (!item || !Array.isArray(item.submenu) || item.disabled) return;
    var depth = depthOf(button.closest(".context-menu"));
    if (depth < 0) return;
    var existing = stack[depth + 1];
    if (existing && parentOf.get(existing) === button) {
      if (focusInto) focusFirst(existing);
      return;
    }
    closeFrom(depth + 1);
    var submenu = build(item.submenu, depth + 1, item.label);
    if (!submenu) return;
    parentOf.set(submenu, button);
    document.body.appendChild(submenu);
    wire(submenu);
    stack.push(submenu);
    position(submenu, 0, 0, button.getBoundingClientRect());
    button.setAttribute("aria-expanded", "true");
    if (focusInto) focusFirst(submenu);
  }

  function choose(button) {
    var item = itemOf.get(button);
    if (!item || item.disabled) return;
    if (Array.isArray(item.submenu)) {
      openSubmenu(button, true);
      return;
    }
    close(true);
    if (typeof item.action === "function") item.action();
  }

  function onMenuKey(event) {
    var menu = event.currentTarget;
    var depth = depthOf(menu);
    var list = asItems(menu);
    var elements = entries(menu);
    var index = elements.indexOf(document.activeElement);
    var key = event.key;
    if (key === "ArrowDown") focusAt(menu, step(list, index, 1));
    else if (key === "ArrowUp") focusAt(menu, step(list, index < 0 ? 0 : index, -1));
    else if (key === "Home") focusAt(menu, step(list, -1, 1));
    else if (key === "End") focusAt(menu, step(list, 0, -1));
    else if (key === "Enter" || key === " ") {
      if (index >= 0) choose(elements[index]);
    } else if (key === "ArrowRight") {
      if (index >= 0) openSubmenu(elements[index], true);
    } else if (key === "ArrowLeft" || (key === "Escape" && depth > 0)) {
      if (depth > 0) {
        var parent = parentOf.get(menu);
        closeFrom(depth);
        if (parent) parent.focus();
      }
    } else if (key === "Escape" || key === "Tab") {
      close(true);
    } else if (key.length === 1 && key !== " " && !event.ctrlKey && !event.metaKey && !event.altKey) {
      var wanted = key.toLowerCase();
      for (var i = 1; i <= elements.length; i++) {
        var at = (index + i) % elements.length;
        var item = itemOf.get(elements[at]);
        if (item && String(item.label || "").toLowerCase().indexOf(wanted) === 0) {
          focusAt(menu, at);
          break;
        }
      }
    } else {
      return;
    }
    event.preventDefault();
    event.stopPropagation();
  }

  function onMenuPointer(event) {
    var button = event.target instanceof Element ? event.target.closest(".context-menu-item") : null;
    if (!button) return;
    var menu = button.closest(".context-menu");
    if (document.activeElement !== button) button.focus({ preventScroll: true });
    var item = itemOf.get(button);
    if (item && Array.isArray(item.submenu) && !item.disabled) openSubmenu(button, false);
    else closeFrom(depthOf(menu) + 1);
  }

  function onMenuClick(event) {
    var button = event.target instanceof Element ? event.target.closest(".context-menu-item") : null;
    event.preventDefault();
    event.stopPropagation();
    if (button) choose(button);
  }

  function wire(menu) {
    menu.addEventListener("keydown", onMenuKey);
    menu.addEventListener("mouseover", onMenuPointer);
    menu.addEventListener("click", onMenuClick);
    menu.addEventListener("contextmenu", function (event) { event.preventDefault(); event.stopPropagation(); });
  }

  function insideMenus(target) {
    return stack.some(function (menu) { return target instanceof Node && menu.contains(target); });
  }

  // While a tree is open: a press or scroll outside it, a resize or the
  // window losing the focus close it, the focus staying where it is.
  function watchTree() {
    if (treeWatch) return;
    var outside = function (event) { if (!insideMenus(event.target)) close(false); };
    var away = function () { close(false); };
    treeWatch = { outside: outside, away: away };
    document.addEventListener("pointerdown", outside, true);
    document.addEventListener("scroll", outside, true);
    window.addEventListener("resize", away);
    window.addEventListener("blur", away);
  }

  function unwatchTree() {
    if (!treeWatch) return;
    document.removeEventListener("pointerdown", treeWatch.outside, true);
    document.removeEventListener("scroll", treeWatch.outside, true);
    window.removeEventListener("resize", treeWatch.away);
    window.removeEventListener("blur", treeWatch.away);
    treeWatch = null;
  }

  function open(items, options) {
    options = options || {};
    close(false);
    var menu = build(items, 0, options.label);
    if (!menu) return null;
    document.body.appendChild(menu);
    returnTo = options.returnFocus !== undefined ? options.returnFocus : document.activeElement;
    stack = [menu];
    wire(menu);
    position(menu, Number(options.x) || 0, Number(options.y) || 0, null);
    watchTree();
    focusFirst(menu);
    return menu;
  }

  function close(restore) {
    if (!stack.length) return;
    closeFrom(0);
    unwatchTree();
    var target = returnTo;
    returnTo = null;
    if (restore && target && target.isConnected && typeof target.focus === "function") target.focus({ preventScroll: true });
  }

  function isOpen() {
    return stack.length > 0;
  }

  // ---- Text fields

  function editableFrom(target) {
    var node = target && target.nodeType === 3 ? target.parentElement : target;
    if (!node || typeof node.closest !== "function") return null;
    var field = node.closest("input, textarea");
    if (field) {
      if (field.tagName === "TEXTAREA") return field;
      var type = (field.getAttribute("type") || "text").toLowerCase();
      return TEXT_TYPES.indexOf(type) >= 0 ? field : null;
    }
    if (!node.isContentEditable) return null;
    var host = node;
    while (host.parentElement && host.parentElement.isContentEditable) host = host.parentElement;
    return host;
  }

  function isField(element) {
    return element.tagName === "INPUT" || element.tagName === "TEXTAREA";
  }

  function fieldSelection(field) {
    try {
      var start = field.selectionStart, end = field.selectionEnd;
      if (typeof start !== "number" || typeof end !== "number") return null;
      return { start: start, end: end };
    } catch (error) {
      return null;
    }
  }

  function textState(field, doc) {
    doc = doc || document;
    if (isField(field)) {
      var range = fieldSelection(field);
      return {
        writable: !field.disabled && !field.readOnly,
        selected: !!range && range.end > range.start,
        secret: (field.getAttribute("type") || "").toLowerCase() === "password",
      };
    }
    var selection = doc.getSelection ? doc.getSelection() : null;
    return {
      writable: !!field.isContentEditable,
      selected: !!selection && !selection.isCollapsed && String(selection).length > 0 && field.contains(selection.anchorNode),
      secret: false,
    };
  }

  function saveRange(doc) {
    var selection = doc.getSelection ? doc.getSelection() : null;
    savedRange = selection && selection.rangeCount ? selection.getRangeAt(0).cloneRange() : null;
  }

  function restoreRange(field, doc) {
    field.focus({ preventScroll: true });
    if (isField(field) || !savedRange) return;
    var selection = doc.getSelection();
    selection.removeAllRanges();
    selection.addRange(savedRange);
  }

  function selectedText(field, doc) {
    if (isField(field)) {
      var range = fieldSelection(field);
      return range ? field.value.slice(range.start, range.end) : "";
    }
    return savedRange ? savedRange.toString() : String(doc.getSelection() || "");
  }

  function tryCommand(doc, name) {
    try {
      return doc.execCommand(name) === true;
    } catch (error) {
      return false;
    }
  }

  function announce(message, doc) {
    var live = doc.getElementById("context-menu-live");
    if (!live) {
      live = doc.createElement("div");
      live.id = "context-menu-live";
      live.setAttribute("role", "status");
      live.setAttribute("aria-live", "polite");
      doc.body.appendChild(live);
    }
    live.textContent = message;
  }

  function cutOrCopy(field, doc, cut) {
    var text = selectedText(field, doc);
    restoreRange(field, doc);
    if (tryCommand(doc, cut ? "cut" : "copy")) return;
    var clipboard = navigator.clipboard;
    if (!clipboard || typeof clipboard.writeText !== "function") return;
    clipboard.writeText(text).then(function () {
      if (!cut || !field.isConnected) return;
      if (isField(field)) {
        var range = fieldSelection(field);
        if (range) {
          field.setRangeText("", range.start, range.end, "end");
          field.dispatchEvent(new InputEvent("input", { bubbles: true, inputType: "deleteByCut" }));
        }
      } else {
        doc.execCommand("delete");
      }
    }, function () {});
  }

  function insertText(field, doc, text) {
    if (isField(field)) {
      var range = fieldSelection(field) || { start: field.value.length, end: field.value.length };
      field.setRangeText(text, range.start, range.end, "end");
      field.dispatchEvent(new InputEvent("input", { bubbles: true, inputType: "insertFromPaste", data: text }));
    } else {
      doc.execCommand("insertText", false, text);
    }
  }

  function paste(field, doc) {
    restoreRange(field, doc);
    var fallback = function () {
      if (tryCommand(doc, "paste")) return;
      announce("This window cannot read the clipboard. Paste with " + shortcut("Mod+V") + ".", doc);
    };
    var clipboard = navigator.clipboard;
    if (!clipboard || typeof clipboard.readText !== "function") {
      fallback();
      return;
    }
    clipboard.readText().then(function (text) { insertText(field, doc, text); }, fallback);
  }

  function selectAll(field, doc) {
    field.focus({ preventScroll: true });
    if (isField(field)) {
      field.select();
      return;
    }
    var range = doc.createRange();
    range.selectNodeContents(field);
    var selection = doc.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
  }

  function textItems(field, doc) {
    doc = doc || document;
    var s = textState(field, doc);
    var notEditable = "This field cannot be edited.";
    var secret = "A password is not copied out of its field.";
    return [
      {
        label: "Cut", icon: "cut", shortcut: "Mod+X",
        disabled: !s.writable ? notEditable : s.secret ? secret : !s.selected ? "Select some text to cut it." : false,
        action: function () { cutOrCopy(field, doc, true); },
      },
      {
        label: "Copy", icon: "copy", shortcut: "Mod+C",
        disabled: s.secret ? secret : !s.selected ? "Select some text to copy it." : false,
        action: function () { cutOrCopy(field, doc, false); },
      },
      {
        label: "Paste", icon: "paste", shortcut: "Mod+V",
        disabled: !s.writable ? notEditable : false,
        action: function () { paste(field, doc); },
      },
      { separator: true },
      { label: "Select All", icon: "selectAll", shortcut: "Mod+A", disabled: false, action: function () { selectAll(field, doc); } },
    ];
  }

  // ---- Taking over a document's menus

  function install(options) {
    options = options || {};
    var doc = options.doc || document;
    var frame = options.frame || null;

    function itemsFor(event, target) {
      var items = typeof options.provide === "function" ? options.provide(event, target) : null;
      if (!items || !items.length) {
        var field = editableFrom(target);
        if (field) items = textItems(field, doc);
      }
      return items && items.length ? items : null;
    }

    function toWindow(x, y) {
      if (!frame) return { x: x, y: y };
      var rect = frame.getBoundingClientRect();
      var scaleX = frame.clientWidth ? rect.width / frame.clientWidth : 1;
      var scaleY = frame.clientHeight ? rect.height / frame.clientHeight : 1;
      return { x: rect.left + frame.clientLeft * scaleX + x * scaleX, y: rect.top + frame.clientTop * scaleY + y * scaleY };
    }

    function onContext(event) {
      if (event.defaultPrevented) return;
      event.preventDefault();
      // The menu key's own contextmenu event follows it: its menu is open.
      if (event.timeStamp - keyOpenedAt < 100) return;
      var target = event.target && event.target.nodeType === 3 ? event.target.parentElement : event.target;
      var items = itemsFor(event, target);
      if (!items) return;
      saveRange(doc);
      var at = toWindow(event.clientX, event.clientY);
      open(items, { x: at.x, y: at.y, label: options.label, returnFocus: doc.activeElement });
    }

    function onKey(event) {
      if (!((event.key === "F10" && event.shiftKey) || event.key === "ContextMenu")) return;
      event.preventDefault();
      keyOpenedAt = event.timeStamp;
      var target = doc.activeElement || doc.body;
      var items = itemsFor(event, target);
      if (!items) return;
      saveRange(doc);
      var rect = target.getBoundingClientRect();
      var at = toWindow(rect.left + Math.min(24, rect.width / 2), rect.top + Math.min(rect.height, 24));
      open(items, { x: at.x, y: at.y, label: options.label, returnFocus: target });
    }

    doc.addEventListener("contextmenu", onContext);
    doc.addEventListener("keydown", onKey);
    return function () {
      doc.removeEventListener("contextmenu", onContext);
      doc.removeEventListener("keydown", onKey);
    };
  }

  window.ContextMenu = Object.freeze({
    open: open,
    close: close,
    isOpen: isOpen,
    install: install,
    textItems: textItems,
    textState: textState,
    editableFrom: editableFrom,
    place: place,
    step: step,
    shortcut: shortcut,
  });
})();
