// Icons (also ShellIcons): the shared set of inline drawings, 16 pixels on a
// 24-unit grid, stroked in the current colour. This program shows only the
// ones here; a name the set lacks gives no icon.
(function () {
  "use strict";

  var DRAWINGS = {
    check: "M5 12.5l4.5 4.5L19 7.5",
    cut: "M6 7a2.5 2.5 0 1 0 0-.01M6 17a2.5 2.5 0 1 0 0 .01M8.2 8.3L19 18M8.2 15.7L19 6",
    copy: "M9 9h11v11H9zM5 15H4V4h11v1",
    paste: "M9 4h6v3H9zM15 5h3v15H6V5h3M9 12h6M9 16h4",
    selectAll: "M4 4h16v16H4zM8 8h8v8H8z",
    attach: "M20 11.5l-8.2 8.2a5 5 0 0 1-7-7l8.5-8.5a3.3 3.3 0 0 1 4.7 4.7l-8.5 8.5a1.7 1.7 0 0 1-2.4-2.4L15 7.2",
    colour: "M12 3a9 9 0 1 0 0 18c1.2 0 2-.8 2-2s-1-1.6-1-2.8c0-1.1.9-2 2-2h2a4 4 0 0 0 4-4c0-4-4-7.2-9-7.2zM7.5 11h.01M10 7h.01M15 7h.01",
    deleteForever: "M4 7h16M6 7l1 13h10l1-13M9 7V4h6v3M10 11l4 5M14 11l-4 5",
    emptyTrash: "M4 7h16M6 7l1 13h10l1-13M9 7V4h6v3M9.5 14h5",
    external: "M14 4h6v6M20 4l-9 9M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5",
    fileImport: "M6 3h8l5 5v13H6zM14 3v5h5M12 11v7M9 15l3 3 3-3",
    fileOpen: "M6 3h8l5 5v13H6zM14 3v5h5M9 16l6-6M11 10h4v4",
    folder: "M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z",
    folderOpen: "M3 17V7a2 2 0 0 1 2-2h4l2 2h7a2 2 0 0 1 2 2v1M3 17l2.5-6.5A2 2 0 0 1 7.4 9H21l-3 8.6a2 2 0 0 1-1.9 1.4H5a2 2 0 0 1-2-2z",
    markRead: "M4 5h10a3 3 0 0 1 3 3v3M4 5v14h9M8 9h5M8 13h3M14 17l2.5 2.5L21 15",
    markUnread: "M4 5h10a3 3 0 0 1 3 3v3M4 5v14h9M8 9h5M8 13h3M19 18a2 2 0 1 0 0-.01",
    quote: "M7 7h4v5c0 3-2 5-4 5M15 7h4v5c0 3-2 5-4 5",
    rename: "M4 20h4L19 9l-4-4L4 16zM13.5 6.5l4 4",
    restore: "M4 12a8 8 0 1 0 2.3-5.7M4 4v5h5",
    star: "M12 3.5l2.6 5.3 5.9.9-4.3 4.1 1 5.8L12 16.9l-5.2 2.7 1-5.8-4.3-4.1 5.9-.9z",
    tag: "M3 12V4h8l10 10-8 8zM7.5 7.5h.01",
    trash: "M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3",
  };

  var ICONS = {};
  Object.keys(DRAWINGS).forEach(function (name) {
    ICONS[name] =
      '<svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" ' +
      'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false"><path d="' +
      DRAWINGS[name] + '"/></svg>';
  });
  Object.freeze(ICONS);

  // Puts an icon of the set on a button, keeping its name.
  function apply(elementId, name, options) {
    var element = document.getElementById(elementId);
    if (!element || !Object.prototype.hasOwnProperty.call(ICONS, name)) return;
    var own = (element.textContent || "").trim();
    var label = element.getAttribute("title") || own;
    if (!element.getAttribute("title")) element.setAttribute("title", label);
    element.setAttribute("aria-label", label);
    element.innerHTML = ICONS[name];
    element.classList.add("ribbon-icon-btn");
    if (options && options.keepText) {
      var span = document.createElement("span");
      span.textContent = own || label;
      element.appendChild(span);
      element.classList.add("with-label");
    }
  }

  var icons = Object.freeze({ ICONS: ICONS, apply: apply });
  window.Icons = icons;
  window.ShellIcons = icons;
})();
