// PageCore: the library page's shared state and the helpers every part of
// it uses: the command bridge `invoke`, the status line, dialogs, one write
// at a time with the lists read again after it, and opening libraries.
// The page keeps no library data of its own: it draws the rows its last
// reads returned and reaches the program only through the shell's invoke
// bridge. Library values enter the document as text, never as markup.
(function () {
  "use strict";

  var errorText = PageTexts.errorText;

  var $ = function (id) { return document.getElementById(id); };

  var state = {
    works: [],
    trash: [],
    collections: [],
    library: null,
    // "opening" until the open library's lists were first read, "read"
    // after, "failed" (with `problem`) when opening or that read failed.
    opening: "opening",
    problem: "",
    view: "all",
    type: "all",
    query: "",
    sort: { field: "library", direction: "asc" },
    layout: "list",
    selection: new Set(),
    selected: null,
    detail: null,
    request: 0,
    epoch: 0,
    busy: false,
    style: "apa",
    noteKey: null,
    filing: null,
    createKind: "collection",
    editCollection: null,
    duplicates: null,
    duplicatesLoading: false,
    mergedBySync: [],
    // The open library's folder, for the texts of failed writes.
    libraryPath: "",
  };

  // Ids of the Trash list, kept with it.
  var trashIds = new Set();

  // The page's own outline drawings, on a 24-unit grid.
  var paths = {
    search: "M11 4a7 7 0 1 1 0 14a7 7 0 1 1 0-14zM16.5 16.5L21 21",
    plus: "M12 5v14M5 12h14",
    import: "M12 3v12M7 10l5 5 5-5M4 15v4a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-4",
    sync: "M20 11a8 8 0 0 0-14.6-4.5M4 4v4h4M4 13a8 8 0 0 0 14.6 4.5M20 20v-4h-4",
    folder: "M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z",
    home: "M3 11l9-7 9 7M5 10v10h5v-6h4v6h5V10",
    clock: "M12 3a9 9 0 1 1 0 18a9 9 0 1 1 0-18zM12 7v5l3 2",
    star: "M12 3.5l2.6 5.3 5.9.9-4.3 4.1 1 5.8L12 16.9l-5.2 2.7 1-5.8-4.3-4.1 5.9-.9z",
    trash: "M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3",
    restore: "M4 12a8 8 0 1 0 2.3-5.7M4 4v5h5",
    people: "M9 11a3.5 3.5 0 1 0 0-7a3.5 3.5 0 1 0 0 7zM3 20c0-3.3 2.7-6 6-6s6 2.7 6 6M16 4.5a3.5 3.5 0 0 1 0 6.5M18 14c2 .8 3 3 3 6",
    box: "M3 7l9-4 9 4v10l-9 4-9-4zM3 7l9 4 9-4M12 11v10",
    tag: "M3 12V4h8l10 10-8 8zM7.5 7.5h.01",
    file: "M6 3h8l5 5v13H6zM14 3v5h5",
    book: "M5 4h11a3 3 0 0 1 3 3v13H8a3 3 0 0 1-3-3zM5 17a3 3 0 0 1 3-3h11",
    link: "M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1",
    more: "M4.5 12h1M11.5 12h1M18.5 12h1",
    chevron: "M6 9l6 6 6-6",
    list: "M8 6h12M8 12h12M8 18h12M4 6h.01M4 12h.01M4 18h.01",
    grid: "M4 4h7v7H4zM13 4h7v7h-7zM4 13h7v7H4zM13 13h7v7h-7z",
    grip: "M9 6h.01M15 6h.01M9 12h.01M15 12h.01M9 18h.01M15 18h.01",
    external: "M14 4h6v6M20 4l-9 9M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5",
    copy: "M9 9h11v11H9zM5 15H4V4h11v1",
    quote: "M7 7h4v5c0 3-2 5-4 5M15 7h4v5c0 3-2 5-4 5",
  };

  var SVG = "http://www.w3.org/2000/svg";

  function icon(name) {
    var svg = document.createElementNS(SVG, "svg");
    svg.setAttribute("class", "icon");
    svg.setAttribute("viewBox", "0 0 24 24");
    svg.setAttribute("aria-hidden", "true");
    svg.setAttribute("focusable", "false");
    var path = document.createElementNS(SVG, "path");
    path.setAttribute("d", Object.prototype.hasOwnProperty.call(paths, name) ? paths[name] : paths.file);
    if (name === "grip") path.setAttribute("stroke-width", "3");
    svg.appendChild(path);
    return svg;
  }

  // ---- Small helpers every part of the page uses

  function readStorage(key) {
    try { return window.localStorage.getItem(key); } catch (error) { return null; }
  }

  function writeStorage(key, value) {
    try { window.localStorage.setItem(key, value); } catch (error) { /* the choice lasts for this page */ }
  }

  // The command's answer, or a rejection with its error text. `options`
  // go to the shell as they are (`first`: see readLists).
  function invoke(command, args, options) {
    var shell = window.ScrivelaShell;
    if (!shell || typeof shell.invoke !== "function")
      return Promise.reject(new Error("This needs the desktop application."));
    try {
      return Promise.resolve(options ? shell.invoke(command, args || {}, options) : shell.invoke(command, args || {}));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  function say(message) {
    var line = $("status");
    line.textContent = message || "";
    line.hidden = !message;
  }

  function liveButton(iconName, label, action, className, writes) {
    var button = document.createElement("button");
    button.type = "button";
    button.className = className || "icon-button";
    button.setAttribute("aria-label", label);
    button.title = label;
    if (iconName) button.appendChild(icon(iconName));
    if (writes !== false) {
      button.setAttribute("data-write", "");
      button.disabled = state.busy;
    }
    button.addEventListener("click", function (event) {
      event.stopPropagation();
      action(event);
    });
    return button;
  }

  function unavailable(button, reason) {
    button.setAttribute("data-unavailable", reason);
    button.setAttribute("aria-disabled", "true");
    button.setAttribute("aria-description", reason);
    button.title = reason;
  }

  function prepare(root) {
    root.querySelectorAll("[data-icon]").forEach(function (span) {
      span.replaceWith(icon(span.getAttribute("data-icon")));
    });
    root.querySelectorAll("[data-unavailable]").forEach(function (element) {
      unavailable(element, element.getAttribute("data-unavailable"));
    });
  }

  // Clicks on controls of features not there yet explain themselves and
  // reach nothing else.
  function catchUnavailable(event) {
    var target = event.target instanceof Element ? event.target.closest("[data-unavailable]") : null;
    if (!target) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    say(target.getAttribute("data-unavailable"));
  }

  function workById(id) {
    for (var i = 0; i < state.works.length; i++) if (state.works[i].id === id) return state.works[i];
    for (var j = 0; j < state.trash.length; j++) if (state.trash[j].id === id) return state.trash[j];
    return null;
  }

  function isTrashed(work) {
    return !!work && trashIds.has(work.id);
  }

  function memberOf(work, collection) {
    return Array.isArray(work.collections) && work.collections.indexOf(collection.id) !== -1;
  }

  function openDialog(id) {
    var dialog = $(id);
    return !!dialog && dialog.open;
  }

  function closeDialog(id) {
    var dialog = $(id);
    if (dialog && dialog.open) dialog.close();
  }

  function anyDialogOpen() {
    return !!document.querySelector("dialog[open]");
  }

  // ---- Busy state and the write cycle

  function setBusy(busy) {
    state.busy = busy;
    document.querySelectorAll("#create-fields input, #create-fields select, #create-fields textarea, #create-fields button")
      .forEach(function (field) { field.disabled = busy; });
    ["create-cancel", "create-close", "detach-cancel", "detach-close", "btn-open", "btn-import"].forEach(function (id) {
      $(id).disabled = busy;
    });
    document.querySelectorAll("[data-write], .row-check").forEach(function (control) { control.disabled = busy; });
    document.querySelectorAll(".work[data-trashed] [data-write]").forEach(function (control) { control.disabled = true; });
    drawControls();
    if (!busy) PageSync.syncAfterBusy();
    // A note that waited for the busy state is saved once the current task is over.
    if (!busy) Promise.resolve().then(PageDetail.flushNotes);
  }

  // The controls whose own rules may keep them disabled.
  function drawControls() {
    PageSelection.drawBulk();
    PageCitations.drawCitations();
    PageDetail.drawFilingState();
    if (openDialog("filing-dialog")) PageDialogs.drawFiling();
    PageDetail.drawAttachments();
    PageDetail.noteStatus();
  }

  // Where a failed write's text goes besides the status line.
  function dialogStatus(text) {
    if (openDialog("collection-dialog")) {
      var error = $("collection-error");
      error.textContent = text;
      error.hidden = false;
    } else if (openDialog("detach-dialog")) {
      $("detach-status").textContent = text;
    } else {
      var status = $("filing-status");
      status.textContent = text;
      status.hidden = false;
    }
  }

  function focusKeyOf(element) {
    return element && element.getAttribute ? element.getAttribute("data-focus") : null;
  }

  function focusByKey(key, preventScroll) {
    if (!key) return;
    var target = document.querySelector('[data-focus="' + CSS.escape(key) + '"]');
    if (target && typeof target.focus === "function") target.focus({ preventScroll: !!preventScroll });
  }

  // One library write at a time: the action's commands, then the lists read
  // again and a sync asked for.
  async function write(action, after) {
    if (state.busy) return false;
    var focusKey = focusKeyOf(document.activeElement);
    setBusy(true);
    say("");
    $("filing-status").hidden = true;
    $("collection-error").hidden = true;
    try {
      try {
        var result = await action();
        if (after) await after(result);
      } catch (error) {
        var text = PageTexts.saveFailure(state.libraryPath, error);
        say(text);
        dialogStatus(text);
        return false;
      }
      // A read overtaken by a later one counts as refreshed: the later read
      // shows the lists and reports its own failure.
      if ((await readLists()) === "failed")
        say("Saved, but the library could not be refreshed. Select the current view to try again.");
      PageSync.syncSoon(4000);
      return true;
    } finally {
      setBusy(false);
      focusByKey(focusKey);
    }
  }

  function busyReason() {
    return state.busy ? "Wait for the change in progress to finish." : false;
  }

  // A saved write's own message, unless the lists could not be read after it.
  function sayAfterWrite(saved, message) {
    if (saved && $("status").textContent.indexOf("Saved, but") !== 0) say(message);
  }

  // ---- Reading the lists

  // "stored", "overtaken" (a later read or another library decides) or
  // "failed".
  async function readLists() {
    var epoch = ++state.epoch;
    var works, others;
    if (state.opening === "opening") {
      // A library being opened shows the first of its works as soon as they
      // come, while the others still do. The other lists are asked for once
      // those are drawn (or all works are there): their answers, handled
      // meanwhile, would hold up the drawing.
      var shown;
      var firstShown = new Promise(function (resolve) { shown = resolve; });
      works = invoke("list_works", {}, { first: function (rows) {
        if (epoch === state.epoch) PageList.showFirstWorks(rows);
        afterFrames().then(shown);
      } });
      others = Promise.race([firstShown, works.then(null, function () {})]).then(readOtherLists);
    } else {
      works = invoke("list_works");
      others = readOtherLists();
    }
    var answers;
    try {
      var read = await Promise.all([works, others]);
      answers = [read[0]].concat(read[1]);
    } catch (error) {
      if (epoch !== state.epoch) return "overtaken";
      var problem = "Could not read the library: " + errorText(error);
      say(problem);
      if (state.opening !== "read") {
        // First works shown are no library that was read.
        state.works = [];
        PageList.listsChanged();
        openingFailed(problem);
      }
      return "failed";
    }
    if (epoch !== state.epoch) return "overtaken";
    state.opening = "read";
    state.problem = "";
    state.works = Array.isArray(answers[0]) ? answers[0] : [];
    state.collections = Array.isArray(answers[1]) ? answers[1] : [];
    state.trash = Array.isArray(answers[2]) ? answers[2] : [];
    trashIds = new Set(state.trash.map(function (work) { return work.id; }));
    PageList.listsChanged();
    await PageSelection.chooseSelection(PageList.visibleChosen(), false);
    PageList.drawCollections();
    PageSelection.bulkGroups();
    PageSelection.drawBulk();
    if (openDialog("filing-dialog")) PageDialogs.drawFiling();
    PageDialogs.checkToast();
    if (PageDuplicates.duplicatesWanted()) PageDuplicates.loadDuplicates();
    else PageDuplicates.drawDuplicates();
    return "stored";
  }

  function readOtherLists() {
    return Promise.all([invoke("list_collections"), invoke("list_trash")]);
  }

  // Two frames, so that what was drawn is shown; a page that is not being
  // drawn waits only a moment.
  function afterFrames() {
    return new Promise(function (resolve) {
      var timer = setTimeout(resolve, 100);
      requestAnimationFrame(function () {
        requestAnimationFrame(function () {
          clearTimeout(timer);
          resolve();
        });
      });
    });
  }

  // No library's rows to show: the list says why instead of inviting an
  // import into a library that was never read.
  function openingFailed(problem) {
    state.opening = "failed";
    state.problem = problem;
    PageList.drawWorks();
  }

  async function refresh() {
    return (await readLists()) === "stored";
  }

  // ---- Libraries

  function setWindowTitle(name) {
    var trimmed = String(name === undefined || name === null ? "" : name).trim();
    var shell = window.ScrivelaShell;
    if (!shell || typeof shell.invoke !== "function") return;
    try {
      Promise.resolve(shell.invoke("plugin:window|set_title", { title: trimmed ? "Rovo — " + trimmed : "Rovo" }))
        .catch(function () {});
    } catch (error) { /* best effort */ }
  }

  function libraryChanged(info) {
    info = info || {};
    var name = info.name === undefined || info.name === null ? "" : String(info.name);
    state.library = info.id ? String(info.id) : name;
    state.opening = "opening";
    state.problem = "";
    state.libraryPath = PageTexts.text(info.path);
    state.noteKey = null;
    state.request++;
    state.epoch++;
    state.selection = new Set();
    state.selected = null;
    state.works = [];
    state.trash = [];
    state.collections = [];
    trashIds = new Set();
    PageList.listsChanged();
    state.view = "all";
    state.query = "";
    $("filter").value = "";
    state.type = "all";
    PageList.drawTypes();
    ["filing-dialog", "collection-dialog", "bulk-dialog", "detach-dialog"].forEach(closeDialog);
    PageDetail.forgetFiles();
    var label = $("library-name");
    label.textContent = name;
    label.title = name;
    setWindowTitle(name);
    PageList.drawWorks();
    PageList.drawCollections();
    PageDetail.drawDetail(null);
    // Entries of the log folder that no read takes are named once, here.
    say(info.skipped ? String(info.skipped) : "");
    PageDuplicates.forgetDuplicates();
    PageDialogs.checkToast();
    PageSync.drawSyncSwitch();
    PageSync.syncSoon(1500);
  }

  async function openAnotherLibrary() {
    if (state.busy) return;
    setBusy(true);
    try {
      var info = await invoke("open_library_dialog");
      if (info) {
        libraryChanged(info);
        await refresh();
      }
    } catch (error) {
      say("Could not open that library: " + errorText(error));
    } finally {
      setBusy(false);
    }
  }

  window.PageCore = Object.freeze({
    $: $,
    state: state,
    icon: icon,
    readStorage: readStorage,
    writeStorage: writeStorage,
    invoke: invoke,
    say: say,
    liveButton: liveButton,
    unavailable: unavailable,
    prepare: prepare,
    catchUnavailable: catchUnavailable,
    workById: workById,
    isTrashed: isTrashed,
    openDialog: openDialog,
    closeDialog: closeDialog,
    anyDialogOpen: anyDialogOpen,
    setBusy: setBusy,
    drawControls: drawControls,
    focusKeyOf: focusKeyOf,
    focusByKey: focusByKey,
    write: write,
    readLists: readLists,
    openingFailed: openingFailed,
    refresh: refresh,
    libraryChanged: libraryChanged,
    openAnotherLibrary: openAnotherLibrary,
    busyReason: busyReason,
    sayAfterWrite: sayAfterWrite,
    memberOf: memberOf,
  });
})();
