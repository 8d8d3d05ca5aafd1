// PageMenus: the pane handles and the page's context menus (a reference,
// a collection or tag, the Trash).
(function () {
  "use strict";

  var $ = PageCore.$, state = PageCore.state, invoke = PageCore.invoke, workById = PageCore.workById,
      isTrashed = PageCore.isTrashed, write = PageCore.write, readLists = PageCore.readLists,
      busyReason = PageCore.busyReason, memberOf = PageCore.memberOf;
  var text = PageTexts.text;

  // ---- Panes

  var paneHandles = [];
  var paneWidth = -1;

  // The two handles, made again for the window's width whenever it changed.
  function setUpPaneResize() {
    if (!window.Panes) return;
    var width = document.documentElement.clientWidth;
    if (width === paneWidth) return;
    paneWidth = width;
    paneHandles.forEach(function (handle) { handle.destroy(); });
    paneHandles = [
      window.Panes.resizable({
        handle: $("rail-handle"),
        variable: "--pane-rail",
        key: "cite.rail",
        min: 150,
        max: Math.max(150, Math.min(420, 0.28 * width)),
        initial: width <= 980 ? 165 : width <= 1200 ? 190 : 234,
      }),
      window.Panes.resizable({
        handle: $("detail-handle"),
        variable: "--pane-detail",
        key: "cite.detail",
        edge: "end",
        min: Math.min(300, 0.3 * width),
        max: Math.max(300, Math.min(640, 0.42 * width)),
        initial: width <= 980 ? 300 : width <= 1200 ? 330 : Math.max(330, 0.31 * width),
      }),
    ].filter(Boolean);
  }

  // ---- Context menus

  var COLOURS = [
    { label: "Neutral", value: "", swatch: "var(--kv-cite-neutral)" },
    { label: "Blue", value: "blue" },
    { label: "Pink", value: "pink" },
    { label: "Green", value: "green" },
    { label: "Purple", value: "purple" },
    { label: "Orange", value: "orange" },
  ];

  var SEPARATOR = { separator: true };

  // The works a reference menu acts on: the chosen visible ones, the clicked
  // one chosen alone first when it was not among them.
  function menuWorks(id) {
    if (!state.selection.has(id)) {
      state.selection = new Set([id]);
      PageSelection.selectWork(id, false, true);
    }
    var chosen = PageList.selectedWorks();
    if (chosen.length) return chosen;
    var work = workById(id);
    return work ? [work] : [];
  }

  // Commands one after another inside one write; the first failure stops
  // the rest. The lists are read again when some were done before it, so
  // that those works show their new state.
  function writeEach(calls) {
    if (!calls.length || state.busy) return Promise.resolve(false);
    var done = 0;
    return write(async function () {
      try {
        for (var i = 0; i < calls.length; i++) {
          await calls[i]();
          done++;
        }
      } catch (error) {
        // The write says the failure once this read is done.
        if (done > 0) await readLists();
        throw error;
      }
    });
  }

  function setMany(works, field, value) {
    var command = field === "read" ? "set_read" : "set_favourite";
    return writeEach(works.filter(function (work) { return !!work[field] !== value; }).map(function (work) {
      var args = { id: work.id };
      args[field] = value;
      return function () { return invoke(command, args); };
    }));
  }

  function fileMany(works, collection) {
    var all = works.every(function (work) { return memberOf(work, collection); });
    var changing = works.filter(function (work) { return memberOf(work, collection) === all; });
    var command = all ? "remove_from_collection" : "add_to_collection";
    return writeEach(changing.map(function (work) {
      return function () { return invoke(command, { collection: collection.id, work: work.id }); };
    }));
  }

  function groupItems(works) {
    var kinds = ["collection", "tag"].map(function (kind) {
      return state.collections.filter(function (collection) { return (collection.kind === "tag" ? "tag" : "collection") === kind; })
        .map(function (collection) {
          return {
            label: text(collection.name) || "(unnamed)",
            icon: kind === "tag" ? "tag" : "folder",
            checked: works.every(function (work) { return memberOf(work, collection); }),
            action: function () { fileMany(works, collection); },
          };
        });
    }).filter(function (items) { return items.length; });
    return kinds.length === 2 ? kinds[0].concat([SEPARATOR], kinds[1]) : kinds[0] || [];
  }

  function openWork(work) {
    PageSelection.selectWork(work.id, true).then(function () {
      PageDetail.switchPanel("abstract");
      $("reference-detail").scrollIntoView({ block: "nearest" });
    });
  }

  function referenceMenu(id) {
    var works = menuWorks(id);
    if (!works.length) return [];
    var n = works.length, one = n === 1;
    var busy = busyReason();
    var ids = works.map(function (work) { return work.id; });
    var open = { label: "Open", icon: "external", disabled: one ? false : "Choose one reference to open it.",
                 action: function () { openWork(works[0]); } };
    var copyEntries = { label: one ? "Copy reference list entry" : "Copy " + n + " reference list entries", icon: "copy",
                        disabled: busy, action: function () { PageCitations.copyCitation(false); } };
    if (works.every(isTrashed)) {
      return [open, copyEntries, SEPARATOR,
        { label: one ? "Restore" : "Restore " + n, icon: "restore", disabled: busy,
          action: function () { PageTrash.restoreWorks(ids, false); } },
        { label: one ? "Delete permanently…" : "Delete " + n + " permanently…", icon: "deleteForever", danger: true,
          shortcut: "Shift+Delete", disabled: busy, action: function () { PageTrash.purgeWorks(ids); } },
        SEPARATOR,
        { label: "Empty Trash…", icon: "emptyTrash", danger: true, disabled: busy, action: PageTrash.emptyTrash }];
    }
    var allRead = works.every(function (work) { return !!work.read; });
    var allFavourite = works.every(function (work) { return !!work.favourite; });
    var groups = groupItems(works);
    return [
      open,
      SEPARATOR,
      { label: "Copy citation", icon: "quote", disabled: one ? busy : "Choose one reference to copy its in-text citation.",
        action: function () { PageCitations.copyCitation(true); } },
      copyEntries,
      SEPARATOR,
      { label: allRead ? (one ? "Mark unread" : "Mark " + n + " unread") : (one ? "Mark read" : "Mark " + n + " read"),
        icon: allRead ? "markUnread" : "markRead", disabled: busy,
        action: function () { setMany(works, "read", !allRead); } },
      { label: allFavourite ? (one ? "Remove from Favourites" : "Remove " + n + " from Favourites")
                            : (one ? "Add to Favourites" : "Add " + n + " to Favourites"),
        icon: "star", disabled: busy, action: function () { setMany(works, "favourite", !allFavourite); } },
      { label: "Add to collection or tag", icon: "folder",
        disabled: state.collections.length ? busy : "Create a collection or tag in the sidebar first.", submenu: groups },
      SEPARATOR,
      { label: "Attach file…", icon: "attach", disabled: one ? busy : "Choose one reference to attach a file.",
        action: function () { PageSelection.selectWork(works[0].id, false).then(PageDetail.attachFile); } },
      { label: "Open attachment", icon: "fileOpen",
        disabled: !one ? "Choose one reference to open its attachment."
                       : !(Number(works[0].attachments) > 0) ? "No files are attached to this reference." : false,
        action: function () { PageDetail.openFirstAttachment(works[0]); } },
      SEPARATOR,
      { label: one ? "Move to Trash" : "Move " + n + " to Trash", icon: "trash", danger: true, shortcut: "Delete",
        disabled: busy, action: function () { PageTrash.moveToTrash(ids); } },
    ];
  }

  async function deleteCollection(collection) {
    if (state.busy) return;
    var kind = collection.kind === "tag" ? "tag" : "collection";
    var yes = await PageDialogs.confirmDanger("Delete \u201c" + (text(collection.name) || "(unnamed)") + "\u201d?",
                                  "The references in it stay in the library. Only the " + kind + " is deleted.",
                                  "Delete " + kind);
    if (!yes) return;
    await PageDialogs.removeCollection(collection.id);
  }

  function collectionMenu(id) {
    var collection = state.collections.filter(function (entry) { return entry.id === id; })[0];
    if (!collection) return [];
    var busy = busyReason();
    var kind = collection.kind === "tag" ? "tag" : "collection";
    var current = text(collection.color);
    return [
      { label: "Rename…", icon: "rename", disabled: busy, action: function () { PageDialogs.openEdit(collection); } },
      { label: "Colour", icon: "colour", disabled: busy, submenu: COLOURS.map(function (colour) {
        return {
          label: colour.label,
          swatch: colour.swatch || "var(--kv-collection-" + colour.value + ")",
          checked: colour.value === current,
          action: function () { PageDialogs.setCollectionColour(collection, colour.value); },
        };
      }) },
      SEPARATOR,
      { label: "Delete " + kind + "…", icon: "trash", danger: true, disabled: busy,
        action: function () { deleteCollection(collection); } },
    ];
  }

  function trashMenu() {
    return [{ label: "Empty Trash…", icon: "emptyTrash", danger: true,
              disabled: state.trash.length ? busyReason() : "The Trash is empty.", action: PageTrash.emptyTrash }];
  }

  // Fields get the shared text menu; elsewhere only this page's menus open,
  // never the engine's own.
  function menuItems(event, target) {
    var element = target && target.nodeType === 3 ? target.parentElement : target;
    if (!element || !element.closest) return [];
    if (window.ContextMenu.editableFrom(element)) return null;
    if (element.closest("dialog, .context-menu")) return [];
    var row = element.closest("#works .work[data-id]");
    if (row) return referenceMenu(row.getAttribute("data-id"));
    var entry = element.closest(".collection-entry");
    if (entry) {
      var button = entry.querySelector("[data-id]");
      return button ? collectionMenu(button.getAttribute("data-id")) : [];
    }
    if (element.closest("#nav-trash") || (state.view === "trash" && element.closest(".records"))) return trashMenu();
    return [];
  }

  function setUpContextMenu() {
    if (!window.ContextMenu) return;
    window.ContextMenu.install({ provide: menuItems, label: "Rovo" });
  }

  window.PageMenus = Object.freeze({
    setUpPaneResize: setUpPaneResize,
    setUpContextMenu: setUpContextMenu,
  });
})();
