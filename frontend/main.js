// The library page. It keeps no library data of its own: it draws the rows
// its last reads returned and reaches the program only through the shell's
// invoke bridge. Library values enter the document as text, never as markup.
(function () {
  "use strict";

  var $ = function (id) { return document.getElementById(id); };

  var state = {
    works: [],
    trash: [],
    collections: [],
    library: null,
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
  };

  // Ids of the Trash list, kept with it.
  var trashIds = new Set();
  // The attachment list of the detail pane.
  var files = { id: null, items: [], note: "", detaching: null };
  // The sync requests: one in flight, one more remembered, one delayed.
  var cloud = { running: false, again: false, soon: null, unseen: false };

  var KIND_LABELS = {
    "article-journal": "Journal Article",
    book: "Book",
    report: "Report",
    webpage: "Web Page",
    paper: "Paper",
    "paper-conference": "Conference Paper",
    thesis: "Thesis",
  };

  var VIEW_BUTTONS = {
    all: "all-items",
    recent: "nav-recent",
    favourites: "nav-favourites",
    duplicates: "nav-duplicates",
    trash: "nav-trash",
    "unread-pdfs": "nav-unread-pdfs",
    "recent-read": "nav-recent-read",
  };

  var VIEW_NAMES = {
    all: "All Items",
    recent: "Recently Added",
    favourites: "Favourites",
    "recent-read": "Recently Read",
    "unread-pdfs": "Unread PDFs",
    trash: "Trash",
    duplicates: "Duplicates",
  };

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

  // The command's answer, or a rejection with its error text.
  function invoke(command, args) {
    var shell = window.ScrivelaShell;
    if (!shell || typeof shell.invoke !== "function")
      return Promise.reject(new Error("This needs the desktop application."));
    try {
      return Promise.resolve(shell.invoke(command, args || {}));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  // A rejection as the user reads it: the command's sentence, or the
  // message of an error raised here.
  function errorText(error) {
    if (error instanceof Error) return error.message;
    return String(error);
  }

  function say(message) {
    var line = $("status");
    line.textContent = message || "";
    line.hidden = !message;
  }

  function count(n, one, many) {
    return n === 1 ? one : many.replace("{n}", String(n));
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

  function kindLabel(kind) {
    if (!kind) return "Reference";
    return Object.prototype.hasOwnProperty.call(KIND_LABELS, kind) ? KIND_LABELS[kind] : kind;
  }

  function workById(id) {
    for (var i = 0; i < state.works.length; i++) if (state.works[i].id === id) return state.works[i];
    for (var j = 0; j < state.trash.length; j++) if (state.trash[j].id === id) return state.trash[j];
    return null;
  }

  function isTrashed(work) {
    return !!work && trashIds.has(work.id);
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
    if (!busy) syncAfterBusy();
    // A note that waited for the busy state is saved once the current task is over.
    if (!busy) Promise.resolve().then(flushNotes);
  }

  // The controls whose own rules may keep them disabled.
  function drawControls() {
    drawBulk();
    drawCitations();
    drawFilingState();
    if (openDialog("filing-dialog")) drawFiling();
    drawAttachments();
    noteStatus();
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
        var text = "Could not save: " + errorText(error);
        say(text);
        dialogStatus(text);
        return false;
      }
      // A read overtaken by a later one counts as refreshed: the later read
      // shows the lists and reports its own failure.
      if ((await readLists()) === "failed")
        say("Saved, but the library could not be refreshed. Select the current view to try again.");
      syncSoon(4000);
      return true;
    } finally {
      setBusy(false);
      focusByKey(focusKey);
    }
  }

  // ---- Reading the lists

  // "stored", "overtaken" (a later read or another library decides) or
  // "failed".
  async function readLists() {
    var epoch = ++state.epoch;
    var answers;
    try {
      answers = await Promise.all([invoke("list_works"), invoke("list_collections"), invoke("list_trash")]);
    } catch (error) {
      if (epoch !== state.epoch) return "overtaken";
      say("Could not read the library: " + errorText(error));
      return "failed";
    }
    if (epoch !== state.epoch) return "overtaken";
    state.works = Array.isArray(answers[0]) ? answers[0] : [];
    state.collections = Array.isArray(answers[1]) ? answers[1] : [];
    state.trash = Array.isArray(answers[2]) ? answers[2] : [];
    trashIds = new Set(state.trash.map(function (work) { return work.id; }));
    listsChanged();
    await chooseSelection(visibleChosen(), false);
    drawCollections();
    bulkGroups();
    drawBulk();
    if (openDialog("filing-dialog")) drawFiling();
    if (duplicatesWanted()) loadDuplicates();
    else drawDuplicates();
    return "stored";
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
    state.noteKey = null;
    state.request++;
    state.epoch++;
    state.selection = new Set();
    state.selected = null;
    state.works = [];
    state.trash = [];
    state.collections = [];
    trashIds = new Set();
    listsChanged();
    state.view = "all";
    state.query = "";
    $("filter").value = "";
    state.type = "all";
    drawTypes();
    ["filing-dialog", "collection-dialog", "bulk-dialog", "detach-dialog"].forEach(closeDialog);
    files = { id: null, items: [], note: "", detaching: null };
    var label = $("library-name");
    label.textContent = name;
    label.title = name;
    setWindowTitle(name);
    drawWorks();
    drawCollections();
    drawDetail(null);
    say("");
    forgetDuplicates();
    drawSyncSwitch();
    syncSoon(1500);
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

  // ---- Sync requests

  // The button's state ("offline", "busy", "ok", "error") and its last text.
  function showSync(status, text) {
    var button = $("btn-sync");
    button.setAttribute("data-sync", status);
    button.title = text;
    $("btn-sync-text").textContent = text;
  }

  function twoDigits(n) {
    return (n < 10 ? "0" : "") + String(n);
  }

  function describeSync(result) {
    if (result.message) return String(result.message);
    var sent = Number(result.sent) || 0;
    var received = Number(result.received) || 0;
    var copied = (Number(result.files_sent) || 0) + (Number(result.files_received) || 0);
    var parts = [];
    if (sent) parts.push(count(sent, "1 change sent", "{n} changes sent"));
    if (received) parts.push(count(received, "1 change received", "{n} changes received"));
    if (copied) parts.push(count(copied, "1 file copied", "{n} files copied"));
    var at = new Date(Number(result.at) || 0);
    return (parts.length ? parts.join(", ") + ". " : "Up to date. ") +
           "Last synced at " + twoDigits(at.getHours()) + ":" + twoDigits(at.getMinutes()) + ".";
  }

  // At most one delayed request: each call starts the wait again.
  function syncSoon(delay) {
    if (cloud.soon !== null) clearTimeout(cloud.soon);
    cloud.soon = setTimeout(function () {
      cloud.soon = null;
      syncNow(false);
    }, delay === undefined ? 4000 : delay);
  }

  // Lists a sync changed are read now, or once the running write ends: its
  // own reads may have run before the sync's changes arrived.
  function readAfterSync() {
    if (state.busy) cloud.unseen = true;
    else refresh();
  }

  // Called whenever busy ends.
  function syncAfterBusy() {
    if (!cloud.unseen) return;
    cloud.unseen = false;
    refresh();
  }

  async function syncNow(manual) {
    if (!state.library) return;
    if (cloud.running) {
      cloud.again = true;
      return;
    }
    cloud.running = true;
    var library = state.library;
    showSync("busy", "Syncing this library…");
    try {
      var result = (await invoke("sync_now")) || {};
      var text = describeSync(result);
      var signedIn = !!result.signed_in;
      showSync(!signedIn ? "offline" : result.ok ? "ok" : "error", text);
      if (manual || (signedIn && !result.ok)) say(text);
      var read = false;
      if (result.adopted) {
        say("This computer is now on " + (result.adopted.name || "your library") + ", the library in your account.");
        read = true;
      }
      if (Array.isArray(result.choices) && result.choices.length) askWhichLibrary(result.choices);
      // Pairs merged in a library the page has since left are not offered.
      var merged = Array.isArray(result.merged) && library === state.library ? result.merged : [];
      if (merged.length) {
        state.mergedBySync = merged.concat(state.mergedBySync).slice(0, MERGED_KEPT);
        say(count(merged.length, "One duplicate merged while syncing. See Duplicates to split it again.",
                  "{n} duplicates merged while syncing. See Duplicates to split them again."));
        drawDuplicates();
      }
      if (read || Number(result.received) > 0 || Number(result.files_received) > 0 || merged.length) readAfterSync();
    } catch (error) {
      var failed = "Could not sync: " + errorText(error);
      showSync("error", failed);
      if (manual) say(failed);
    } finally {
      cloud.running = false;
      if (cloud.again) {
        cloud.again = false;
        syncSoon(4000);
      }
    }
  }

  // ---- Which account library this one is

  function askWhichLibrary(choices) {
    var dialog = $("library-dialog");
    if (dialog.open) return;
    $("library-choice-note").textContent = count(choices.length,
      "Your account keeps a library this computer has not seen. References written here so far join it.",
      "Your account keeps {n} libraries. Pick the one this computer is a copy of; references written here so far join it.");
    var list = $("library-choice-list");
    list.replaceChildren();
    choices.forEach(function (held) {
      var button = document.createElement("button");
      button.type = "button";
      button.className = "bordered library-choice";
      var name = document.createElement("span");
      name.className = "library-choice-name";
      name.textContent = held.name || "Library";
      var size = document.createElement("span");
      size.className = "muted";
      var bytes = Number(held.bytes) || 0;
      size.textContent = bytes > 0 ? Math.max(1, Math.round(bytes / 1024)) + " KB in your account" : "empty";
      button.append(name, " ", size);
      button.addEventListener("click", function () { useLibrary(held.id); });
      list.appendChild(button);
    });
    dialog.showModal();
  }

  async function useLibrary(id) {
    closeDialog("library-dialog");
    var info;
    try {
      info = await invoke("use_library", { id: id });
    } catch (error) {
      say("Could not use that library: " + errorText(error));
      return;
    }
    libraryChanged(info);
    await refresh();
    syncNow(true);
  }

  async function keepLibraryHere() {
    closeDialog("library-dialog");
    try {
      await invoke("set_library_syncs", { on: false });
    } catch (error) {
      say("Could not keep it here: " + errorText(error));
      return;
    }
    showSync("offline", "This library stays on this computer.");
    say("This library stays on this computer. Turn sync on again from the account panel.");
    drawSyncSwitch();
  }

  // ---- The account panel's switches

  async function drawSyncSwitch() {
    if (!state.library) return;
    var library = state.library;
    var on;
    try {
      on = await invoke("library_syncs");
    } catch (error) {
      if (library !== state.library) return;
      $("account-sync-row").hidden = true;
      $("account-sync-note").hidden = true;
      return;
    }
    if (library !== state.library) return;
    $("account-sync").checked = !!on;
    $("account-sync-row").hidden = false;
    $("account-sync-note").hidden = !!on;
  }

  async function changeLibrarySyncs() {
    var box = $("account-sync");
    var on = box.checked;
    try {
      await invoke("set_library_syncs", { on: on });
    } catch (error) {
      box.checked = !on;
      say("Could not change that: " + errorText(error));
      return;
    }
    $("account-sync-note").hidden = on;
    if (on) syncNow(true);
    else showSync("offline", "This library stays on this computer.");
  }

  async function readConnectionAtLogin() {
    var box = $("connection-at-login");
    try {
      box.checked = (await invoke("connection_at_login")) === true;
      box.disabled = false;
    } catch (error) {
      box.disabled = true;
    }
  }

  async function changeConnectionAtLogin() {
    var box = $("connection-at-login");
    var on = box.checked;
    try {
      box.checked = (await invoke("set_connection_at_login", { on: on })) === true;
    } catch (error) {
      box.checked = !on;
      say("Could not change that: " + errorText(error));
      return;
    }
    say(on ? "Word and Writer can now reach your library after Rovo closes."
           : "The connection will no longer start when you sign in. It stops when you sign out.");
  }

  async function readWriterExtension() {
    var button = $("install-writer");
    var installed;
    try {
      installed = await invoke("writer_extension_installed");
    } catch (error) {
      installed = null;
    }
    // Null: LibreOffice's extension tool is not on this computer.
    button.hidden = installed === null || installed === undefined;
    button.textContent = installed ? "Update Scrivela in LibreOffice Writer" : "Add Scrivela to LibreOffice Writer";
  }

  async function installWriterExtension() {
    var button = $("install-writer");
    var note = $("install-writer-note");
    button.disabled = true;
    note.textContent = "Adding it to LibreOffice...";
    note.hidden = false;
    try {
      note.textContent = String(await invoke("install_writer_extension"));
    } catch (error) {
      note.textContent = errorText(error);
    } finally {
      button.disabled = false;
      readWriterExtension();
    }
  }

  function readAccountControls() {
    drawSyncSwitch();
    readConnectionAtLogin();
    readWriterExtension();
  }

  function setUpSync() {
    $("btn-sync").addEventListener("click", function () { syncNow(true); });
    setInterval(function () { syncNow(false); }, 120000);
    document.addEventListener("cite-account-changed", function () {
      syncSoon(500);
      drawSyncSwitch();
    });
    $("account-avatar").addEventListener("click", readAccountControls);
    $("account-sync").addEventListener("change", changeLibrarySyncs);
    $("connection-at-login").addEventListener("change", changeConnectionAtLogin);
    $("install-writer").addEventListener("click", installWriterExtension);
    $("library-choice-close").addEventListener("click", function () { closeDialog("library-dialog"); });
    $("library-choice-keep").addEventListener("click", keepLibraryHere);
    readConnectionAtLogin();
    readWriterExtension();
  }

  // ---- Duplicates

  var MERGED_KEPT = 200;

  var EVIDENCE_NAMES = {
    doi: "DOI",
    arxiv: "arXiv id",
    isbn: "ISBN",
    "title-year-author": "title, year and first author",
    "title-author": "title and first author",
  };

  // Each kind named once, in the order first seen: a pair may share several
  // keys of one kind.
  function describeEvidence(evidence, strong) {
    var same = [];
    var near = false;
    (Array.isArray(evidence) ? evidence : []).forEach(function (kind) {
      kind = String(kind);
      if (kind === "title-near") near = true;
      else if (same.indexOf(kind) < 0) same.push(kind);
    });
    var names = same.map(function (kind) {
      return Object.prototype.hasOwnProperty.call(EVIDENCE_NAMES, kind) ? EVIDENCE_NAMES[kind] : kind;
    });
    var text = names.length ? "Same " + names.join(" and ") : "Nearly the same title, same first author";
    if (near && names.length) text += ", and nearly the same title";
    if (!strong) text += ". Check these two before merging.";
    return text;
  }

  // Whether a list read also reads the duplicates.
  function duplicatesWanted() {
    return state.view === "duplicates" || state.duplicates === null || duplicatesStale;
  }
  var duplicatesStale = false;

  // Another library: its duplicates are read afresh and the former one's
  // merges are not offered for splitting.
  function forgetDuplicates() {
    state.duplicates = null;
    state.duplicatesLoading = false;
    state.mergedBySync = [];
    duplicatesStale = false;
    drawDuplicates();
  }

  async function loadDuplicates() {
    if (!state.library) return;
    var library = state.library;
    duplicatesStale = false;
    state.duplicatesLoading = true;
    drawDuplicates();
    var rows;
    try {
      rows = await invoke("list_duplicates");
      rows = Array.isArray(rows) ? rows : [];
    } catch (error) {
      if (library !== state.library) return;
      rows = [];
      say("Could not look for duplicates: " + errorText(error));
    }
    // An answer about a library the page has left is dropped.
    if (library !== state.library) return;
    state.duplicates = rows;
    state.duplicatesLoading = false;
    drawDuplicates();
  }

  function pairIds(pair) {
    return [pair.a.id, pair.b.id];
  }

  function mergePairs(pairs) {
    return write(function () {
      return invoke("merge_duplicates", { pairs: pairs.map(pairIds) });
    }, function (merged) {
      duplicatesStale = true;
      var n = Number(merged) || 0;
      say(count(n, "Merged one pair of references.", "Merged {n} pairs of references."));
    });
  }

  async function keepApart(pair) {
    var saved = await write(function () {
      return invoke("keep_separate", { a: pair.a.id, b: pair.b.id });
    }, function () {
      duplicatesStale = true;
      say("Kept as two references.");
    });
    if (!saved) loadDuplicates();
  }

  function splitMerge(entry) {
    return write(function () {
      return invoke("split_merge", { a: entry.kept, b: entry.folded });
    }, function () {
      state.mergedBySync = state.mergedBySync.filter(function (other) { return other !== entry; });
      say("Split back into two references.");
    });
  }

  function textButton(label, action, className) {
    var button = liveButton(null, label, action, className);
    button.textContent = label;
    return button;
  }

  function duplicateSide(work) {
    var side = document.createElement("div");
    side.className = "duplicate-side";
    var title = document.createElement("strong");
    title.className = "work-title";
    title.textContent = work.title || "(untitled)";
    var byline = document.createElement("div");
    byline.className = "work-author";
    var parts = [work.author, work.year].filter(function (part) { return part; });
    byline.textContent = parts.length ? parts.join(", ") : "No author or year";
    var kind = document.createElement("div");
    kind.className = "muted";
    kind.textContent = kindLabel(work.kind);
    side.append(title, byline, kind);
    return side;
  }

  function duplicateEntry(pair) {
    var entry = document.createElement("li");
    entry.className = "duplicate" + (pair.strong ? " strong" : "");
    var evidence = document.createElement("p");
    evidence.className = "duplicate-evidence";
    evidence.textContent = describeEvidence(pair.evidence, !!pair.strong);
    var sides = document.createElement("div");
    sides.className = "duplicate-sides";
    sides.append(duplicateSide(pair.a || {}), duplicateSide(pair.b || {}));
    var actions = document.createElement("div");
    actions.className = "duplicate-actions";
    actions.append(textButton("Merge", function () { mergePairs([pair]); }, "primary"),
                   textButton("Not duplicates", function () { keepApart(pair); }, "bordered"));
    entry.append(evidence, sides, actions);
    return entry;
  }

  function drawMergedBySync() {
    var merged = state.mergedBySync;
    $("merged-recent").hidden = merged.length === 0;
    $("merged-recent-title").textContent =
      count(merged.length, "One duplicate merged while syncing", "{n} duplicates merged while syncing");
    $("merged-list").replaceChildren.apply($("merged-list"), merged.map(function (pair) {
      var entry = document.createElement("li");
      entry.className = "duplicate merged";
      var evidence = document.createElement("p");
      evidence.className = "duplicate-evidence";
      evidence.textContent = describeEvidence(pair.evidence, true);
      var title = document.createElement("strong");
      title.className = "work-title";
      title.textContent = pair.title || "(untitled)";
      var actions = document.createElement("div");
      actions.className = "duplicate-actions";
      actions.appendChild(textButton("Split them again", function () { splitMerge(pair); }, "bordered"));
      entry.append(evidence, title, actions);
      return entry;
    }));
  }

  function drawDuplicates() {
    var pairs = state.duplicates || [];
    var badge = $("duplicate-count");
    badge.textContent = String(pairs.length);
    badge.hidden = pairs.length === 0;
    var showing = state.view === "duplicates";
    $("duplicates-view").hidden = !showing;
    document.querySelector(".table-scroll").hidden = showing;
    if (!showing) return;
    var strong = pairs.filter(function (pair) { return pair.strong; });
    var summary;
    if (state.duplicatesLoading || state.duplicates === null) summary = "Looking for duplicates…";
    else if (pairs.length === 0) summary = "No duplicates found.";
    else summary = count(pairs.length, "One possible duplicate", "{n} possible duplicates") +
                   (strong.length ? ", " + strong.length + " sharing a DOI or another identifier" : "");
    $("duplicates-summary").textContent = summary;
    drawMergedBySync();
    var all = $("merge-all-strong");
    all.hidden = strong.length === 0;
    all.textContent = count(strong.length, "Merge the DOI match", "Merge all {n} DOI matches");
    all.disabled = state.busy;
    $("duplicates-list").replaceChildren.apply($("duplicates-list"), pairs.map(duplicateEntry));
  }

  function setUpDuplicates() {
    $("merge-all-strong").addEventListener("click", function () {
      var strong = (state.duplicates || []).filter(function (pair) { return pair.strong; });
      if (strong.length) mergePairs(strong);
    });
  }

  // ---- Citations, import and export

  var CSL_SITE = "https://citationstyles.org/";
  var styleLoads = 0;

  function chosenInTrash() {
    return selectedWorks().some(isTrashed);
  }

  function showDialog(id) {
    var dialog = $(id);
    if (!dialog.open) dialog.showModal();
  }

  // One text line per entry, as text.
  function fillLines(listId, headingId, lines) {
    var list = $(listId);
    list.replaceChildren();
    lines.forEach(function (line) {
      var item = document.createElement("li");
      item.textContent = String(line);
      list.appendChild(item);
    });
    if (headingId) $(headingId).hidden = lines.length === 0;
  }

  function textLines(value) {
    return Array.isArray(value) ? value.filter(function (line) { return line !== null && line !== undefined; }) : [];
  }

  // The text the clipboard gets from a formatting answer, or an error.
  function citationText(answer, inText, id) {
    var text = null;
    if (answer && inText) {
      var entries = Array.isArray(answer.entries) ? answer.entries : [];
      var entry = entries.filter(function (candidate) { return candidate && candidate.id === id; })[0];
      text = entry ? entry.in_text : null;
    } else if (answer) {
      text = answer.text;
    }
    if (typeof text !== "string" || text === "") throw new Error("No citation was returned for this reference.");
    return text;
  }

  // The clipboard request is made within the user's click, before the
  // formatting answers: an engine grants clipboard writes only there. Its
  // formats are promises the answer settles.
  async function copyCitation(inText) {
    if (state.busy) return;
    var ids = inText ? (state.selected && state.selection.size === 1 ? [state.selected] : []) : visibleChosen();
    if (ids.length === 0) return;
    closeDialog("cite-menu");
    setBusy(true);
    say("");
    var formatting = invoke("format_citations", { ids: ids, style: state.style });
    var text = formatting.then(function (answer) { return citationText(answer, inText, ids[0]); });
    // Each of these is awaited or read by the clipboard; none may go unhandled.
    formatting.catch(function () {});
    text.catch(function () {});
    try {
      var clipboard = navigator.clipboard;
      if (!clipboard) throw new Error("The clipboard is not available in this window.");
      if (typeof clipboard.write === "function" && typeof window.ClipboardItem === "function") {
        var formats = {
          "text/plain": text.then(function (plain) { return new Blob([plain], { type: "text/plain" }); }),
        };
        if (!inText) {
          formats["text/html"] = formatting.then(function (answer) {
            if (!answer || typeof answer.html !== "string") throw new Error("No HTML was returned.");
            return new Blob([answer.html], { type: "text/html" });
          });
        }
        Object.keys(formats).forEach(function (type) { formats[type].catch(function () {}); });
        try {
          await clipboard.write([new window.ClipboardItem(formats)]);
        } catch (refused) {
          await clipboard.writeText(await text);
        }
      } else {
        if (typeof clipboard.writeText !== "function") throw new Error("The clipboard is not available in this window.");
        await clipboard.writeText(await text);
      }
      await text;
      say("Copied");
    } catch (error) {
      say("Could not copy citation: " + errorText(error));
    } finally {
      setBusy(false);
    }
  }

  async function loadStyles() {
    var load = ++styleLoads;
    var status = $("style-status");
    status.textContent = "Loading styles…";
    $("style-save").disabled = true;
    $("style-reload").disabled = true;
    var rows;
    try {
      rows = await invoke("list_styles");
    } catch (error) {
      if (load !== styleLoads) return;
      status.textContent = "Could not load citation styles: " + errorText(error);
      $("style-reload").disabled = false;
      return;
    }
    if (load !== styleLoads) return;
    var styles = (Array.isArray(rows) ? rows : []).filter(function (row) {
      return row && typeof row.id === "string" && row.id !== "";
    });
    var choice = $("style-choice");
    choice.replaceChildren();
    styles.forEach(function (style) {
      var option = document.createElement("option");
      option.value = style.id;
      option.textContent = typeof style.name === "string" && style.name ? style.name : style.id;
      choice.appendChild(option);
    });
    var offered = function (id) { return styles.some(function (style) { return style.id === id; }); };
    if (styles.length) choice.value = offered(state.style) ? state.style : offered("apa") ? "apa" : styles[0].id;
    $("style-save").disabled = styles.length === 0;
    status.textContent = styles.length ? "" : "No citation styles are available.";
    $("style-reload").disabled = false;
  }

  function useStyle(event) {
    event.preventDefault();
    var choice = $("style-choice");
    if ($("style-save").disabled || !choice.value || choice.selectedIndex < 0) return;
    state.style = choice.value;
    $("citation-style").title = choice.options[choice.selectedIndex].textContent;
    writeStorage("cite.style", state.style);
    closeDialog("style-dialog");
  }

  async function openCreditLink(event) {
    event.preventDefault();
    var address = $("style-credit").href || CSL_SITE;
    try {
      await invoke("open_in_browser", { url: address });
    } catch (error) {
      var host = CSL_SITE;
      try { host = new URL(address).hostname; } catch (bad) { /* the address as given */ }
      say("Could not open " + host + ": " + errorText(error));
    }
  }

  async function exportBibtex() {
    if (state.busy) return;
    var ids = visibleChosen();
    if (ids.length === 0 || chosenInTrash()) return;
    closeDialog("export-menu");
    setBusy(true);
    say("");
    try {
      var report = await invoke("export_bibtex_dialog", { ids: ids });
      if (report === null || report === undefined) {
        say("Export cancelled.");
        return;
      }
      var written = Number(report.written) || 0;
      var message = count(written, "1 reference exported.", "{n} references exported.");
      say(message);
      $("export-summary").textContent = message;
      fillLines("export-dropped", "export-dropped-heading", textLines(report.dropped));
      showDialog("export-result");
    } catch (error) {
      var text = "Could not export: " + errorText(error);
      say(text);
      if (openDialog("bulk-dialog")) $("bulk-status").textContent = text;
    } finally {
      setBusy(false);
    }
  }

  function openImportMenu() {
    if (state.busy) return;
    var button = $("btn-import");
    if (!window.ContextMenu) {
      importBibtex();
      return;
    }
    var box = button.getBoundingClientRect();
    window.ContextMenu.open([
      { label: "Import BibTeX file…", icon: "fileImport", action: importBibtex },
      { label: "Import Zotero export…", icon: "folderOpen", action: importZotero },
    ], { x: box.left, y: box.bottom + 4, label: "Import", returnFocus: button });
  }

  async function importBibtex() {
    if (state.busy) return;
    setBusy(true);
    try {
      var added = await invoke("import_bibtex_dialog");
      if (added === null || added === undefined) return;
      await refresh();
      var n = Number(added) || 0;
      say(count(n, "1 reference imported", "{n} references imported"));
    } catch (error) {
      say("Could not import: " + errorText(error));
    } finally {
      setBusy(false);
    }
  }

  async function importZotero() {
    if (state.busy) return;
    setBusy(true);
    try {
      var result = await invoke("import_zotero_dialog");
      if (result === null || result === undefined) return;
      await refresh();
      var added = Number(result.added) || 0;
      var attached = Number(result.attached) || 0;
      var message = "Imported " + count(added, "1 reference", "{n} references") + " and attached " +
                    count(attached, "1 file", "{n} files") + ".";
      say(message);
      var missing = textLines(result.missing);
      var problems = textLines(result.problems);
      if (missing.length || problems.length) {
        $("zotero-summary").textContent = message;
        fillLines("zotero-missing", "zotero-missing-heading", missing);
        fillLines("zotero-problems", "zotero-problems-heading", problems);
        showDialog("zotero-result");
      }
    } catch (error) {
      say("Could not import the Zotero export: " + errorText(error));
    } finally {
      setBusy(false);
    }
  }

  function setUpCitations() {
    var stored = readStorage("cite.style");
    if (stored) state.style = stored;
    $("citation-style").addEventListener("click", function () {
      if (state.busy) return;
      showDialog("style-dialog");
      loadStyles();
    });
    $("style-reload").addEventListener("click", loadStyles);
    $("style-form").addEventListener("submit", useStyle);
    $("style-close").addEventListener("click", function () { closeDialog("style-dialog"); });
    $("style-credit").addEventListener("click", openCreditLink);
    $("copy-citation").addEventListener("click", function () { copyCitation(false); });
    $("cite-button").addEventListener("click", function () {
      if (state.busy || !state.selected) return;
      showDialog("cite-menu");
    });
    $("cite-menu-close").addEventListener("click", function () { closeDialog("cite-menu"); });
    $("copy-reference").addEventListener("click", function () { copyCitation(false); });
    $("copy-in-text").addEventListener("click", function () { copyCitation(true); });
  }

  function setUpExport() {
    $("citation-more").addEventListener("click", function () {
      if (state.busy || visibleChosen().length === 0 || chosenInTrash()) return;
      showDialog("export-menu");
    });
    $("export-menu-close").addEventListener("click", function () { closeDialog("export-menu"); });
    $("export-bibtex").addEventListener("click", exportBibtex);
    $("bulk-export").addEventListener("click", exportBibtex);
    $("export-result-close").addEventListener("click", function () { closeDialog("export-result"); });
    $("zotero-result-close").addEventListener("click", function () { closeDialog("zotero-result"); });
  }

  // ---- The list: views, type filter, sort, search

  var TYPE_GROUPS = {
    papers: ["article-journal", "article", "paper-conference", "article-magazine", "article-newspaper"],
    books: ["book", "chapter"],
    reports: ["report", "thesis"],
    web: ["webpage", "post-weblog"],
  };

  var SORT_NAMES = { library: "Library order", title: "Title", author: "Authors", year: "Year", read: "Status" };

  // The web view's own locale, unless that is the POSIX one (a process
  // started without a locale), which cannot ignore case.
  var collator = (function () {
    var options = { numeric: true, sensitivity: "base" };
    var own = new Intl.Collator(undefined, options);
    return own.compare("a", "A") === 0 ? own : new Intl.Collator("en", options);
  })();

  // Work that follows the rows, kept until they change: each row's
  // lower-cased search texts (made once per list read), the view's rows in
  // order (until rows, view, type or sort change), and the search's result.
  var rowsVersion = 0;
  var searchTexts = new WeakMap();
  var ordered = { key: null, rows: [], order: null };
  var searched = { key: null, query: "", rows: [] };

  function text(value) {
    return value === undefined || value === null ? "" : String(value);
  }

  function listsChanged() {
    rowsVersion++;
    searchTexts = new WeakMap();
    sortKeys = new WeakMap();
  }

  // A row's lower-cased title, author and year, made at the first search
  // after the row was read.
  function searchTextsOf(work) {
    var texts = searchTexts.get(work);
    if (!texts) {
      texts = [text(work.title).toLowerCase(), text(work.author).toLowerCase(), text(work.year).toLowerCase()];
      searchTexts.set(work, texts);
    }
    return texts;
  }

  function inView(work, view) {
    if (view === "favourites") return !!work.favourite;
    if (view === "recent-read") return !!work.read;
    if (view === "unread-pdfs") return !!work.has_pdf && !work.read;
    if (view.indexOf("collection:") === 0)
      return Array.isArray(work.collections) && work.collections.indexOf(view.slice(11)) >= 0;
    return true;
  }

  function ofType(work, type) {
    if (type === "all") return true;
    var kind = text(work.kind);
    if (type.indexOf("kind:") === 0) return kind === type.slice(5);
    return Object.prototype.hasOwnProperty.call(TYPE_GROUPS, type) && TYPE_GROUPS[type].indexOf(kind) >= 0;
  }

  // Newest first by a stamp text; equal stamps keep the order received.
  function newestFirst(field) {
    return function (a, b) {
      var x = text(a[field]), y = text(b[field]);
      return x === y ? 0 : x < y ? 1 : -1;
    };
  }

  function sorted(rows, view, sort) {
    if (sort.field === "library") {
      if (view === "recent") return rows.sort(newestFirst("added"));
      if (view === "recent-read") return rows.sort(newestFirst("read_at"));
      return rows;
    }
    var sign = sort.direction === "desc" ? -1 : 1;
    if (sort.field === "read")
      return rows.sort(function (a, b) { return sign * ((a.read ? 1 : 0) - (b.read ? 1 : 0)); });
    var field = sort.field;
    var keyed = rows.map(function (work, index) {
      return { work: work, text: text(work[field]), key: sortKeyOf(work, field), index: index };
    });
    keyed.sort(function (a, b) {
      var order = a.key !== null && b.key !== null ? (a.key < b.key ? -1 : a.key > b.key ? 1 : 0)
                                                   : collator.compare(a.text, b.text);
      return sign * order || a.index - b.index;
    });
    return keyed.map(function (entry) { return entry.work; });
  }

  // Most texts are plain words and numbers: for them a key compared by
  // code units orders as the collator does (case and accents ignored,
  // numbers by value), at a fraction of its cost. Other texts have no key
  // and go to the collator.
  var sortKeys = new WeakMap();
  var PLAIN = /^[a-z0-9 ]*$/;

  function plainKey(value) {
    var folded = value.normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLowerCase();
    if (!PLAIN.test(folded)) return null;
    // A run of digits by its length, then its digits: longer numbers are
    // larger, and every number still comes after spaces and before letters.
    return folded.replace(/[0-9]+/g, function (digits) {
      var number = digits.replace(/^0+(?=[0-9])/, "");
      return String.fromCharCode(0x30 + Math.min(number.length, 40)) + number;
    });
  }

  function sortKeyOf(work, field) {
    var keys = sortKeys.get(work);
    if (!keys) {
      keys = {};
      sortKeys.set(work, keys);
    }
    if (!Object.prototype.hasOwnProperty.call(keys, field)) keys[field] = plainKey(text(work[field]));
    return keys[field];
  }

  // The field a sort reads from each row, when it reads one.
  function sortField(view, sort) {
    if (sort.field !== "library") return sort.field;
    return view === "recent" ? "added" : view === "recent-read" ? "read_at" : null;
  }

  function orderedWorks() {
    var view = state.view, type = state.type, sort = state.sort;
    var shape = [view, type, sort.field, sort.direction].join("\u0000");
    var key = rowsVersion + "\u0000" + shape;
    if (ordered.key === key) return ordered.rows;
    var rows = [];
    var base = view === "trash" ? state.trash : state.works;
    var field = sortField(view, sort);
    var order = null;
    if (view !== "duplicates") {
      var kept = base.map(function (work) { return inView(work, view) && ofType(work, type); });
      var values = field ? base.map(function (work) { return text(work[field]); }) : null;
      // Rows read again after a write mostly come back as they were: when
      // every row keeps its place, its sort value and its filter result, the
      // order found last time stands.
      var previous = ordered.order;
      if (field && previous && previous.shape === shape && previous.ids.length === base.length &&
          base.every(function (work, i) {
            return work.id === previous.ids[i] && kept[i] === previous.kept[i] && values[i] === previous.values[i];
          })) {
        rows = previous.indices.map(function (i) { return base[i]; });
        order = previous;
      } else {
        var indices = [];
        kept.forEach(function (keep, i) { if (keep) indices.push(i); });
        rows = indices.map(function (i) { return base[i]; });
        rows = sorted(rows, view, sort);
        if (field) {
          var position = new Map(base.map(function (work, i) { return [work, i]; }));
          order = {
            shape: shape, kept: kept, values: values,
            ids: base.map(function (work) { return work.id; }),
            indices: rows.map(function (work) { return position.get(work); }),
          };
        }
      }
    }
    ordered = { key: key, rows: rows, order: order };
    return rows;
  }

  function visibleWorks() {
    var rows = orderedWorks();
    var query = state.query.trim().toLowerCase();
    if (searched.key === ordered.key && searched.query === query) return searched.rows;
    if (query) {
      // A longer query keeps only rows the shorter one kept.
      var from = searched.key === ordered.key && searched.query && query.indexOf(searched.query) >= 0
        ? searched.rows : rows;
      rows = from.filter(function (work) {
        var texts = searchTextsOf(work);
        return texts[0].indexOf(query) >= 0 || texts[1].indexOf(query) >= 0 || texts[2].indexOf(query) >= 0;
      });
    }
    searched = { key: ordered.key, query: query, rows: rows };
    return rows;
  }

  function selectedWorks() {
    if (!state.selection.size) return [];
    return visibleWorks().filter(function (work) { return state.selection.has(work.id); });
  }

  function visibleChosen() {
    return selectedWorks().map(function (work) { return work.id; });
  }

  function viewName(view) {
    if (Object.prototype.hasOwnProperty.call(VIEW_NAMES, view)) return VIEW_NAMES[view];
    if (view.indexOf("collection:") === 0) {
      var id = view.slice(11);
      for (var i = 0; i < state.collections.length; i++)
        if (state.collections[i].id === id) return text(state.collections[i].name) || "Collection";
    }
    return "Collection";
  }

  // ---- Drawing the list: only rows in and near the viewport are in the
  // document; spacers give the scroller the height of all of them.

  // Rows (or lines of cards) drawn beyond each edge of the view.
  var OVERSCAN = { list: 8, grid: 3 };
  // The sizes the styles give, until drawn rows are measured.
  var ROW_HEIGHT = 45;
  var CARD_LINE = 190;
  // Sizes measured on drawn rows, kept until the layout or the window
  // changes, so that a draw forces no layout of its own.
  var drawn = { first: 0, last: -1, count: 0, rowHeight: 0, lineLength: 0, header: 0, viewport: 0 };

  function forgetSizes() {
    drawn.rowHeight = 0;
    drawn.lineLength = 0;
    drawn.header = 0;
  }

  // The scroller's height: the same in both layouts, read again whenever
  // the scroller is resized.
  function viewportHeight() {
    if (!drawn.viewport) drawn.viewport = scroller().clientHeight;
    return drawn.viewport;
  }

  function scroller() { return document.querySelector(".table-scroll"); }

  function headerHeight() {
    if (!drawn.header) {
      var head = document.querySelector(".work-table thead");
      drawn.header = head ? head.getBoundingClientRect().height : 0;
    }
    return drawn.header;
  }

  function gridGap() { return 10; }

  // Cards per line, as the grid's columns (at least 190 px, 10 px apart)
  // fit the scroller's width less its 16 px insets.
  function columnsFor(width) {
    return Math.max(1, Math.floor((width - 32 + gridGap()) / (190 + gridGap())));
  }

  // Rows or card lines as the layout has them.
  function geometry() {
    if (state.layout !== "grid") return { grid: false, per: 1, stride: drawn.rowHeight || ROW_HEIGHT };
    if (!drawn.lineLength) drawn.lineLength = columnsFor(scroller().clientWidth);
    return { grid: true, per: drawn.lineLength, stride: CARD_LINE };
  }

  // The rows to draw for a scroll position (the scroller's own, or `at`).
  function rangeFor(count, at) {
    var box = scroller();
    var g = geometry();
    var lines = Math.ceil(count / g.per);
    var top = (at === undefined ? box.scrollTop : at) - (drawn.header || 36) - (g.grid ? gridGap() : 0);
    var overscan = g.grid ? OVERSCAN.grid : OVERSCAN.list;
    var firstLine = Math.max(0, Math.floor(top / g.stride) - overscan);
    var lastLine = Math.min(lines - 1, Math.ceil((top + viewportHeight()) / g.stride) + overscan);
    return { first: firstLine * g.per, last: Math.min(count - 1, (lastLine + 1) * g.per - 1), g: g, lines: lines };
  }

  function spacer(height) {
    var row = document.createElement("tr");
    row.className = "works-spacer";
    row.setAttribute("aria-hidden", "true");
    var cell = document.createElement("td");
    cell.colSpan = 8;
    cell.style.height = height + "px";
    row.appendChild(cell);
    return row;
  }

  function drawRows(force, at) {
    var rows = visibleWorks();
    var range = rangeFor(rows.length, at);
    if (!force && range.first === drawn.first && range.last === drawn.last && drawn.count === rows.length) return;
    var body = $("works");
    var active = document.activeElement;
    var focusKey = active && body.contains(active) ? focusKeyOf(active) : null;
    var g = range.g;
    var parts = document.createDocumentFragment();
    var linesBefore = Math.floor(range.first / g.per);
    var linesAfter = range.last < 0 ? 0 : range.lines - 1 - Math.floor(range.last / g.per);
    if (g.grid) {
      // The body is a grid: its padding stands for the lines not drawn.
      body.style.paddingTop = gridGap() + linesBefore * g.stride + "px";
      body.style.paddingBottom = gridGap() + linesAfter * g.stride + "px";
    } else {
      body.style.paddingTop = "";
      body.style.paddingBottom = "";
      if (linesBefore > 0) parts.appendChild(spacer(linesBefore * g.stride));
    }
    drawn.first = range.first;
    drawn.last = range.last;
    drawn.count = rows.length;
    for (var i = range.first; i <= range.last; i++) parts.appendChild(buildRow(rows[i], i));
    if (!g.grid && linesAfter > 0) parts.appendChild(spacer(linesAfter * g.stride));
    body.replaceChildren(parts);
    if (state.layout !== "grid" && !drawn.rowHeight && measure()) return drawRows(true, at);
    if (focusKey) focusByKey(focusKey, true);
  }

  // The list's row height, taken from a drawn row; true when it differs
  // from the one the rows were drawn with.
  function measure() {
    var row = $("works").querySelector(".work");
    if (!row) return false;
    var height = row.getBoundingClientRect().height;
    if (!(height > 0)) return false;
    drawn.rowHeight = height;
    return Math.abs(height - ROW_HEIGHT) > 0.5 && drawn.count > drawn.last - drawn.first + 1;
  }

  // Cards in a line of the grid, counted on the drawn cards: those whose top
  // lies within 1 px of the first card's.
  function drawnLineLength() {
    var cards = $("works").querySelectorAll(".work");
    if (!cards.length) return 1;
    var top = cards[0].getBoundingClientRect().top;
    var per = 0;
    while (per < cards.length && Math.abs(cards[per].getBoundingClientRect().top - top) <= 1) per++;
    return Math.max(1, per);
  }

  function kindMark(work) {
    var mark = document.createElement("span");
    mark.title = kindLabel(work.kind);
    if (work.has_pdf) {
      mark.className = "file-icon pdf";
      mark.textContent = "PDF";
    } else if (work.kind === "webpage") {
      mark.className = "file-icon link";
      mark.appendChild(icon("link"));
    } else {
      mark.className = "file-icon";
      mark.appendChild(icon(work.kind === "book" ? "book" : "file"));
    }
    return mark;
  }

  function cell(className, child) {
    var td = document.createElement("td");
    td.className = className;
    if (typeof child === "string") td.textContent = child;
    else if (child) td.appendChild(child);
    return td;
  }

  function buildRow(work, index) {
    var chosen = state.selection.has(work.id);
    var trashed = isTrashed(work);
    var title = text(work.title);
    var named = title || "reference";
    var grid = state.layout === "grid";
    var row = document.createElement("tr");
    row.className = "work" + (chosen ? " is-active" : "");
    row.setAttribute("data-id", work.id);
    row.setAttribute("data-focus", work.id + ":row");
    row.tabIndex = work.id === state.selected || (!state.selected && index === drawn.first) ? 0 : -1;
    row.setAttribute("aria-selected", String(chosen));
    row.setAttribute("aria-rowindex", String(index + 2));
    row.setAttribute("aria-label", [title || "(untitled)", text(work.author), text(work.year)].filter(Boolean).join(", "));
    if (trashed) row.setAttribute("data-trashed", "");
    if (grid) row.setAttribute("role", "row");

    var box = document.createElement("input");
    box.type = "checkbox";
    box.className = "row-check";
    box.checked = chosen;
    box.disabled = state.busy;
    box.setAttribute("aria-label", "Select " + named);
    box.setAttribute("data-focus", work.id + ":select");
    box.addEventListener("click", function (event) { event.stopPropagation(); });
    box.addEventListener("change", function () {
      var ids = new Set(state.selection);
      if (box.checked) ids.add(work.id);
      else ids.delete(work.id);
      chooseSelection(Array.from(ids), false).then(function () { focusByKey(work.id + ":select"); });
    });

    var read = !!work.read;
    var pill = liveButton(null, "Mark " + named + (read ? " unread" : " read"), function () {
      write(function () { return invoke("set_read", { id: work.id, read: !read }); });
    }, "status-pill" + (read ? " read" : ""));
    pill.textContent = read ? "Read" : "Unread";
    pill.setAttribute("aria-pressed", String(read));
    pill.setAttribute("data-focus", work.id + ":read");

    var favourite = !!work.favourite;
    var star = liveButton("star", (favourite ? "Remove favourite: " : "Favourite: ") + named, function () {
      write(function () { return invoke("set_favourite", { id: work.id, favourite: !favourite }); });
    }, "icon-button star-button" + (favourite ? " starred" : ""));
    star.setAttribute("aria-pressed", String(favourite));
    star.setAttribute("data-focus", work.id + ":favourite");

    if (trashed) {
      pill.disabled = true;
      pill.title = "Restore this reference before changing its reading status.";
      star.disabled = true;
      star.title = "Restore this reference before changing its favourite status.";
    }

    var more = liveButton("more", "Actions for " + named, function () { openFiling(work.id); },
                          "icon-button more-button", false);

    row.append(
      cell("select-col", box),
      cell("kind-col", kindMark(work)),
      cell("title-col work-title", title || "(untitled)"),
      cell("author-col work-author", text(work.author) || "No author"),
      cell("year-col work-year", text(work.year) || "No date"),
      cell("status-col", pill),
      cell("star-col", star),
      cell("more-col", more));
    if (grid) row.querySelectorAll("td").forEach(function (td) { td.setAttribute("role", "gridcell"); });
    return row;
  }

  function emptyText() {
    if (state.query.trim()) return "No references match your search in this view.";
    if (state.type !== "all") return "No references of this type in this view.";
    if (state.view === "recent-read") return "No read references in this view.";
    if (state.view === "unread-pdfs") return "No unread references with a PDF in this view.";
    if (state.view === "trash") return "Trash is empty.";
    if (state.view === "favourites") return "No favourite references yet.";
    if (state.view.indexOf("collection:") === 0)
      return "This collection has no references yet. Use a reference\u2019s actions to add it.";
    return "This library has no references yet. Import a BibTeX file to start it.";
  }

  function drawWorks(at) {
    var rows = visibleWorks();
    document.querySelector(".work-table").setAttribute("aria-rowcount", String(rows.length + 1));
    drawRows(true, at);
    var empty = $("empty");
    empty.hidden = rows.length > 0;
    empty.textContent = rows.length ? "" : emptyText();
    $("all-count").textContent = String(state.works.length);
    $("tab-count").textContent = String(rows.length);
    $("item-count").textContent = count(rows.length, "1 item", "{n} items");
    var sort = state.sort;
    var label;
    if (sort.field === "library") label = state.view === "recent" ? "Newest added"
                                        : state.view === "recent-read" ? "Newest read" : "Library order";
    else label = SORT_NAMES[sort.field] + (sort.direction === "asc" ? " ↑" : " ↓");
    $("sort-label").textContent = label;
    document.querySelectorAll("[data-sort]").forEach(function (button) {
      var field = button.getAttribute("data-sort");
      button.setAttribute("aria-sort", field !== sort.field ? "none" : sort.direction === "asc" ? "ascending" : "descending");
    });
    var name = viewName(state.view);
    $("view-name").textContent = name;
    $("view-name").title = name;
    Object.keys(VIEW_BUTTONS).forEach(function (view) {
      var button = $(VIEW_BUTTONS[view]);
      button.classList.toggle("is-active", view === state.view);
      if (view === state.view) button.setAttribute("aria-current", "page");
      else button.removeAttribute("aria-current");
    });
    drawSelectAll(rows);
    drawBulk();
    drawCitations();
    drawGridRoles();
    // Last, after every change to the document: setting it lays the page out.
    if (at !== undefined) scroller().scrollTop = at;
  }

  function drawSelectAll(rows) {
    var box = $("select-all");
    var chosen = selectedWorks().length;
    box.checked = rows.length > 0 && chosen === rows.length;
    box.indeterminate = chosen > 0 && chosen < rows.length;
    box.disabled = state.busy || rows.length === 0;
  }

  // The row a key or a choice moved to: scrolled into view, drawn, focused.
  function reveal(id, focus) {
    var rows = visibleWorks();
    var index = -1;
    for (var i = 0; i < rows.length; i++) if (rows[i].id === id) { index = i; break; }
    if (index < 0) return;
    var box = scroller();
    var g = geometry();
    var head = headerHeight();
    var top = head + (g.grid ? gridGap() : 0) + Math.floor(index / g.per) * g.stride;
    var height = viewportHeight();
    if (top - head < box.scrollTop) box.scrollTop = top - head;
    else if (top + g.stride > box.scrollTop + height) box.scrollTop = top + g.stride - height;
    drawRows(false);
    if (focus) focusByKey(id + ":row");
  }

  function drawGridRoles() {
    var grid = state.layout === "grid";
    var table = document.querySelector(".work-table");
    var set = function (element, name, value) {
      if (grid) element.setAttribute(name, value);
      else element.removeAttribute(name);
    };
    set(table, "role", "grid");
    set(table, "aria-multiselectable", "true");
    set(table, "aria-label", "References");
    table.querySelectorAll("thead, tbody").forEach(function (group) { set(group, "role", "rowgroup"); });
    table.querySelectorAll("thead tr, tbody tr.work").forEach(function (row) { set(row, "role", "row"); });
    table.querySelectorAll("thead th").forEach(function (th) { set(th, "role", "columnheader"); });
    table.querySelectorAll("tbody tr.work td").forEach(function (td) { set(td, "role", "gridcell"); });
  }

  // ---- Selection

  async function selectWork(id, focus, keepSelection) {
    if (!keepSelection) state.selection = new Set([id]);
    state.selected = id;
    var request = ++state.request;
    drawWorks();
    if (focus) reveal(id, true);
    drawDetail(null, "Loading reference…");
    var detail;
    try {
      detail = await invoke("work_detail", { id: id });
    } catch (error) {
      if (request !== state.request) return false;
      drawDetail(null, "Could not read this reference.");
      say("Could not read that reference: " + errorText(error));
      return false;
    }
    if (request !== state.request) return false;
    drawDetail(detail);
    say("");
    loadAttachments(request);
    return true;
  }

  async function chooseSelection(ids, focus) {
    state.selection = new Set(ids);
    if (state.selection.size === 1) return selectWork(ids[0], focus, true);
    state.selected = null;
    state.request++;
    drawWorks();
    var n = state.selection.size;
    drawDetail(null, n >= 2 ? n + " references selected. Use Selection actions to change them together." : undefined);
    return false;
  }

  // A view shown from the rows in memory, nothing chosen.
  function enterView(view) {
    state.view = view;
    state.selection = new Set();
    state.selected = null;
    state.request++;
    closeDialog("filing-dialog");
    drawDetail(null);
    scroller().scrollTop = 0;
    drawWorks();
    drawCollections();
    drawDuplicates();
  }

  function selectView(view) {
    enterView(view);
    return refresh();
  }

  function filterWorks() {
    state.query = $("filter").value;
    return chooseSelection(visibleChosen(), false);
  }

  function selectType(type) {
    state.type = type;
    drawTypes();
    return filterWorks();
  }

  function drawTypes() {
    document.querySelectorAll(".type-tab[data-type]").forEach(function (tab) {
      var active = tab.getAttribute("data-type") === state.type;
      tab.classList.toggle("is-active", active);
      tab.setAttribute("aria-pressed", String(active));
    });
    var more = $("type-more");
    var single = state.type.indexOf("kind:") === 0;
    more.classList.toggle("is-active", single);
    if (single) {
      var kind = state.type.slice(5);
      more.setAttribute("aria-label", "Reference type: " + (kind || "Unspecified"));
      more.title = kind;
    } else {
      more.setAttribute("aria-label", "More reference types");
      more.title = "More reference types";
    }
  }

  function otherKinds() {
    var grouped = new Set();
    Object.keys(TYPE_GROUPS).forEach(function (group) { TYPE_GROUPS[group].forEach(function (k) { grouped.add(k); }); });
    var kinds = new Set();
    state.works.concat(state.trash).forEach(function (work) {
      var kind = text(work.kind);
      if (!grouped.has(kind)) kinds.add(kind);
    });
    return Array.from(kinds).sort();
  }

  function openTypes() {
    var list = $("type-options");
    list.replaceChildren();
    var kinds = otherKinds();
    if (!kinds.length) {
      var none = document.createElement("p");
      none.textContent = "There are no other reference types in this library.";
      list.appendChild(none);
    }
    kinds.forEach(function (kind) {
      var button = document.createElement("button");
      button.type = "button";
      button.className = "bordered";
      button.textContent = kind || "Unspecified";
      button.setAttribute("aria-pressed", String(state.type === "kind:" + kind));
      button.addEventListener("click", function () {
        closeDialog("type-dialog");
        selectType("kind:" + kind);
      });
      list.appendChild(button);
    });
    $("type-dialog").showModal();
  }

  function setSort(field, direction) {
    if (!Object.prototype.hasOwnProperty.call(SORT_NAMES, field) || (direction !== "asc" && direction !== "desc")) return;
    state.sort = { field: field, direction: direction };
    writeStorage("cite.sort", JSON.stringify(state.sort));
    drawWorks();
  }

  function restoreSort() {
    try {
      var stored = JSON.parse(readStorage("cite.sort"));
      if (stored && Object.prototype.hasOwnProperty.call(SORT_NAMES, stored.field) &&
          (stored.direction === "asc" || stored.direction === "desc"))
        state.sort = { field: stored.field, direction: stored.direction };
    } catch (error) { /* library order */ }
  }

  function openSortDialog() {
    $("sort-field").value = state.sort.field;
    $("sort-direction").value = state.sort.direction;
    $("sort-direction").disabled = state.sort.field === "library";
    $("sort-dialog").showModal();
  }

  // The row that anchors the view: the selected one when it shows, else the
  // first one below the sticky header; and its distance below that edge.
  function layoutAnchor() {
    var box = scroller();
    var edge = box.getBoundingClientRect().top + headerHeight();
    var rows = Array.prototype.slice.call($("works").querySelectorAll(".work"));
    var bottom = box.getBoundingClientRect().bottom;
    var pick = null;
    rows.forEach(function (row) {
      var r = row.getBoundingClientRect();
      if (row.getAttribute("data-id") === state.selected && r.bottom > edge && r.top < bottom) pick = row;
    });
    if (!pick) pick = rows.filter(function (row) { return row.getBoundingClientRect().bottom > edge; })[0] || null;
    if (!pick) return null;
    return { id: pick.getAttribute("data-id"), distance: Math.max(0, pick.getBoundingClientRect().top - edge) };
  }

  function indexOfWork(id) {
    var rows = visibleWorks();
    for (var i = 0; i < rows.length; i++) if (rows[i].id === id) return i;
    return -1;
  }

  function setLayout(layout) {
    if ((layout !== "list" && layout !== "grid") || layout === state.layout) return;
    var anchor = layoutAnchor();
    var width = scroller().clientWidth;
    state.layout = layout;
    writeStorage("cite.view", layout);
    forgetSizes();
    var at;
    var index = anchor ? indexOfWork(anchor.id) : -1;
    if (index >= 0) {
      // Where the anchor's row lies below the header edge, by the geometry
      // of the new layout; the header's own height drops out.
      if (layout === "grid") {
        drawn.lineLength = columnsFor(width);
        at = gridGap() + Math.floor(index / drawn.lineLength) * CARD_LINE - anchor.distance;
      } else {
        at = index * ROW_HEIGHT - anchor.distance;
      }
      at = Math.max(0, at);
    }
    applyLayout(at);
  }

  function applyLayout(at) {
    var grid = state.layout === "grid";
    document.querySelector(".records").classList.toggle("is-grid", grid);
    $("layout-list").setAttribute("aria-pressed", String(!grid));
    $("layout-grid").setAttribute("aria-pressed", String(grid));
    $("layout-list").classList.toggle("is-active", !grid);
    $("layout-grid").classList.toggle("is-active", grid);
    drawWorks(at);
  }

  function onListClick(event) {
    var row = event.target instanceof Element ? event.target.closest(".work") : null;
    if (row) selectWork(row.getAttribute("data-id"), true, false);
  }

  function onListKey(event) {
    var row = event.target instanceof Element ? event.target.closest(".work") : null;
    if (!row || event.target !== row || event.altKey || event.ctrlKey || event.metaKey) return;
    var rows = visibleWorks();
    var index = Number(row.getAttribute("aria-rowindex")) - 2;
    var grid = state.layout === "grid";
    var line = grid ? drawnLineLength() : 1;
    var target;
    switch (event.key) {
      case "Enter": case " ": target = index; break;
      case "ArrowDown": target = index + line; break;
      case "ArrowUp": target = index - line; break;
      case "Home": target = 0; break;
      case "End": target = rows.length - 1; break;
      case "ArrowLeft": if (!grid) return; target = index - 1; break;
      case "ArrowRight": if (!grid) return; target = index + 1; break;
      default: return;
    }
    event.preventDefault();
    if (target < 0 || target >= rows.length) target = index;
    if (rows[target]) selectWork(rows[target].id, true, false);
  }

  function onSearchKey(event) {
    if (!(event.ctrlKey || event.metaKey) || event.altKey || String(event.key).toLowerCase() !== "k") return;
    if (anyDialogOpen()) return;
    event.preventDefault();
    $("filter").focus();
    $("filter").select();
  }

  function drawCollections() {
    var lists = { collection: $("collections"), tag: $("tag-list") };
    lists.collection.replaceChildren();
    lists.tag.replaceChildren();
    var seen = { collection: false, tag: false };
    state.collections.forEach(function (collection) {
      var tag = collection.kind === "tag";
      seen[tag ? "tag" : "collection"] = true;
      var view = "collection:" + collection.id;
      var name = text(collection.name) || "(unnamed)";
      var entry = document.createElement("li");
      entry.className = "collection-entry";
      var button = document.createElement("button");
      button.type = "button";
      button.className = "nav-row collection" + (state.view === view ? " is-active" : "");
      button.setAttribute("data-id", collection.id);
      if (state.view === view) button.setAttribute("aria-current", "page");
      var dot = document.createElement("span");
      dot.className = "collection-dot";
      var colour = text(collection.color);
      if (/^[a-z0-9-]+$/.test(colour)) dot.style.background = "var(--kv-collection-" + colour + ", var(--kv-cite-neutral))";
      var label = document.createElement("span");
      label.className = "collection-name";
      label.textContent = name;
      var number = document.createElement("span");
      number.className = "count";
      number.textContent = text(collection.count);
      button.append(dot, label, number);
      button.addEventListener("click", function () { selectView(view); });
      var edit = liveButton("more", "Edit " + (tag ? "tag: " : "collection: ") + name,
                            function () { openEdit(collection); }, "icon-button collection-edit");
      edit.setAttribute("data-edit-collection", collection.id);
      entry.append(button, edit);
      (tag ? lists.tag : lists.collection).appendChild(entry);
    });
    $("no-collections").hidden = seen.collection;
    $("no-tags").hidden = seen.tag;
  }

  // ---- Adding a reference

  var AUTHOR_KINDS = [["person", "Person"], ["organisation", "Organisation"]];

  function authorField(label, control) {
    var field = document.createElement("label");
    field.className = "field";
    field.append(label + " ", control);
    return field;
  }

  function authorInput(part) {
    var input = document.createElement("input");
    input.type = "text";
    input.autocomplete = "off";
    input.setAttribute("data-author-part", part);
    return input;
  }

  // An organisation has one name; a person a given and a family name.
  function drawAuthorKind(row) {
    var organisation = row.querySelector('[data-author-part="kind"]').value === "organisation";
    ["given", "family"].forEach(function (part) {
      row.querySelector('[data-author-part="' + part + '"]').closest(".field").hidden = organisation;
    });
    row.querySelector('[data-author-part="literal"]').closest(".field").hidden = !organisation;
  }

  function addAuthor() {
    var row = document.createElement("div");
    row.className = "author-row";
    row.setAttribute("role", "group");
    row.setAttribute("aria-label", "Author");
    var kind = document.createElement("select");
    kind.setAttribute("data-author-part", "kind");
    AUTHOR_KINDS.forEach(function (pair) {
      var option = document.createElement("option");
      option.value = pair[0];
      option.textContent = pair[1];
      kind.appendChild(option);
    });
    kind.addEventListener("change", function () { drawAuthorKind(row); });
    var remove = document.createElement("button");
    remove.type = "button";
    remove.className = "bordered author-remove";
    remove.textContent = "Remove author";
    remove.addEventListener("click", function () { row.remove(); });
    row.append(authorField("Author type", kind), authorField("Given names", authorInput("given")),
               authorField("Family name", authorInput("family")), authorField("Organisation name", authorInput("literal")),
               remove);
    row.querySelectorAll("input, select, button").forEach(function (control) { control.disabled = state.busy; });
    drawAuthorKind(row);
    $("create-authors").appendChild(row);
    return row;
  }

  function drawOtherType() {
    var other = $("create-type").value === "other";
    $("create-other-label").hidden = !other;
    $("create-other-type").required = other;
  }

  function openAddReference() {
    if (state.busy) return;
    $("create-form").reset();
    drawOtherType();
    $("create-authors").replaceChildren();
    addAuthor();
    $("create-error").textContent = "";
    if (!openDialog("create-dialog")) $("create-dialog").showModal();
    $("create-title").focus();
  }

  // The form's record, or the first problem with it.
  function createFields() {
    var fields = {};
    var title = $("create-title").value.trim();
    if (!title) return { error: "Enter a title." };
    fields.title = title;
    var chosen = $("create-type").value;
    var type = chosen === "other" ? $("create-other-type").value.trim() : chosen;
    if (!type) return { error: "Enter a reference type." };
    fields.type = type;
    var yearField = $("create-year");
    var year = yearField.value.trim();
    // Text the number field could not read is no empty year.
    if (year || yearField.validity.badInput) {
      if (!/^-?[0-9]+$/.test(year) || !Number.isSafeInteger(Number(year))) return { error: "Enter a whole-number year." };
      fields.issued = { "date-parts": [[Number(year)]] };
    }
    var authors = [];
    $("create-authors").querySelectorAll(".author-row").forEach(function (row) {
      var part = function (name) { return row.querySelector('[data-author-part="' + name + '"]').value.trim(); };
      if (part("kind") === "organisation") {
        var literal = part("literal");
        if (literal) authors.push({ literal: literal });
      } else {
        var given = part("given"), family = part("family");
        if (given || family) authors.push({ family: family, given: given });
      }
    });
    if (authors.length) fields.author = authors;
    $("create-fields").querySelectorAll("[data-work-field]").forEach(function (input) {
      var value = input.value.trim();
      if (value) fields[input.getAttribute("data-work-field")] = value;
    });
    return { fields: fields };
  }

  // Adds the work and puts its row in place from the answer: no list read,
  // no sync asked for.
  async function createReference(event) {
    if (event) event.preventDefault();
    if (state.busy) return false;
    var required = [$("create-title")];
    if (!$("create-other-label").hidden) required.push($("create-other-type"));
    for (var i = 0; i < required.length; i++) if (!required[i].reportValidity()) return false;
    var error = $("create-error");
    var built = createFields();
    if (built.error) {
      error.textContent = built.error;
      return false;
    }
    setBusy(true);
    error.textContent = "";
    say("");
    try {
      var row = await invoke("create_work", { fields: built.fields });
      state.works = [row].concat(state.works.filter(function (work) { return work.id !== row.id; }));
      listsChanged();
      state.type = "all";
      drawTypes();
      state.query = "";
      $("filter").value = "";
      enterView("all");
      closeDialog("create-dialog");
      var reading = selectWork(row.id, true);
      var request = state.request;
      var shown = await reading;
      // A row chosen meanwhile overtakes this read without its failing.
      var failed = !shown && state.request === request;
      say(failed ? "Reference added. Its details could not be read." : "Reference added.");
      return true;
    } catch (failure) {
      var text = "Could not add the reference: " + errorText(failure);
      error.textContent = text;
      say(text);
      return false;
    } finally {
      setBusy(false);
    }
  }

  function setUpCreate() {
    $("add-items").addEventListener("click", openAddReference);
    $("create-type").addEventListener("change", drawOtherType);
    $("create-add-author").addEventListener("click", function () {
      addAuthor().querySelector('[data-author-part="given"]').focus();
    });
    $("create-form").addEventListener("submit", createReference);
    $("create-cancel").addEventListener("click", function () { closeDialog("create-dialog"); });
    $("create-close").addEventListener("click", function () { closeDialog("create-dialog"); });
    $("create-dialog").addEventListener("cancel", function (event) {
      if (state.busy) event.preventDefault();
    });
  }

  // ---- Filing one work

  var MEMBERSHIP_GROUPS = [
    { kind: "collection", heading: "Collections", none: "Create a collection using the Collections + button in the sidebar." },
    { kind: "tag", heading: "Tags", none: "Create a tag using the Tags + button in the sidebar." },
  ];

  function openFiling(id, section) {
    state.filing = id;
    drawFiling();
    $("filing-status").hidden = true;
    if (!workById(id)) return;
    if (!openDialog("filing-dialog")) $("filing-dialog").showModal();
    if (section !== "collection" && section !== "tag") return;
    var group = $("filing-memberships").querySelector('[data-kind="' + section + '"]');
    if (group) {
      group.focus();
      group.scrollIntoView({ block: "nearest" });
    }
  }

  function membershipBox(work, collection, trashed) {
    var label = document.createElement("label");
    label.className = "membership";
    var box = document.createElement("input");
    box.type = "checkbox";
    box.checked = memberOf(work, collection);
    box.disabled = state.busy || trashed;
    box.setAttribute("data-focus", "membership:" + collection.id);
    box.setAttribute("data-collection", collection.id);
    box.addEventListener("change", function () {
      var ticked = box.checked;
      var row = workById(work.id);
      if (state.busy || !row || isTrashed(row)) {
        box.checked = !ticked;
        return;
      }
      write(function () {
        return invoke(ticked ? "add_to_collection" : "remove_from_collection", { collection: collection.id, work: row.id });
      });
    });
    var name = document.createElement("span");
    name.textContent = text(collection.name) || "(unnamed)";
    label.append(box, name);
    return label;
  }

  // The dialog follows the work's row: redrawn at every busy change and
  // every list read while open; closed once the work is gone.
  function drawFiling() {
    var work = state.filing ? workById(state.filing) : null;
    if (!work) {
      closeDialog("filing-dialog");
      return;
    }
    var trashed = isTrashed(work);
    $("filing-work-title").textContent = text(work.title) || "(untitled)";
    $("filing-read").textContent = work.read ? "Mark unread" : "Mark read";
    $("filing-favourite").textContent = work.favourite ? "Remove favourite" : "Add favourite";
    $("filing-trash").textContent = trashed ? "Restore reference" : "Move to Trash";
    $("filing-read").disabled = state.busy || trashed;
    $("filing-favourite").disabled = state.busy || trashed;
    $("filing-trash").disabled = state.busy;
    $("filing-trash-note").hidden = !trashed;
    $("filing-memberships").replaceChildren.apply($("filing-memberships"), MEMBERSHIP_GROUPS.map(function (group) {
      var set = document.createElement("fieldset");
      set.className = "membership-group";
      set.tabIndex = -1;
      set.setAttribute("data-kind", group.kind);
      var legend = document.createElement("legend");
      legend.textContent = group.heading;
      set.appendChild(legend);
      var members = state.collections.filter(function (collection) {
        return (collection.kind === "tag" ? "tag" : "collection") === group.kind;
      });
      if (!members.length) {
        var none = document.createElement("p");
        none.className = "dialog-note";
        none.textContent = group.none;
        set.appendChild(none);
      }
      members.forEach(function (collection) { set.appendChild(membershipBox(work, collection, trashed)); });
      return set;
    }));
  }

  async function fileRead(field) {
    var work = state.filing ? workById(state.filing) : null;
    if (!work || state.busy || isTrashed(work)) return;
    var id = work.id;
    if (field === "read") {
      var read = !work.read;
      await write(function () { return invoke("set_read", { id: id, read: read }); });
    } else {
      var favourite = !work.favourite;
      await write(function () { return invoke("set_favourite", { id: id, favourite: favourite }); });
    }
  }

  async function fileTrash() {
    var work = state.filing ? workById(state.filing) : null;
    if (!work || state.busy) return;
    var saved = isTrashed(work) ? await restoreWorks([work.id], false) : await moveToTrash([work.id]);
    if (saved) closeDialog("filing-dialog");
  }

  // ---- Collections and tags

  function resetCollectionDialog(kind) {
    state.createKind = kind === "tag" ? "tag" : "collection";
    state.editCollection = null;
    $("collection-form").reset();
    $("collection-color").querySelectorAll("option[data-custom]").forEach(function (option) { option.remove(); });
    $("collection-save").textContent = "Create";
    $("collection-colour-save").hidden = true;
    $("collection-delete-tools").hidden = true;
    $("collection-delete-confirm").hidden = true;
    $("collection-error").textContent = "";
    $("collection-error").hidden = true;
    $("collection-dialog-title").textContent = state.createKind === "tag" ? "New tag" : "New collection";
  }

  function showCollectionDialog() {
    if (!openDialog("collection-dialog")) $("collection-dialog").showModal();
    $("collection-name").focus();
  }

  function openCreate(kind) {
    if (state.busy) return;
    resetCollectionDialog(kind);
    showCollectionDialog();
  }

  function openEdit(collection) {
    if (state.busy || !collection) return;
    resetCollectionDialog(collection.kind);
    var kind = state.createKind;
    var name = text(collection.name);
    state.editCollection = collection.id;
    $("collection-dialog-title").textContent = "Edit " + kind;
    $("collection-name").value = name;
    var colour = text(collection.color);
    var choice = $("collection-color");
    var offered = Array.prototype.some.call(choice.options, function (option) { return option.value === colour; });
    if (!offered) {
      // A colour set elsewhere stays choosable as it is.
      var option = document.createElement("option");
      option.value = colour;
      option.textContent = colour;
      option.setAttribute("data-custom", "");
      choice.appendChild(option);
    }
    choice.value = colour;
    $("collection-save").textContent = "Save name";
    $("collection-colour-save").hidden = false;
    $("collection-delete-tools").hidden = false;
    $("collection-delete").textContent = "Delete " + kind;
    $("collection-delete-note").textContent = "Delete \u201c" + name + "\u201d? References will stay in the library.";
    showCollectionDialog();
  }

  function saveCollection(event) {
    event.preventDefault();
    if (state.busy) return;
    var name = $("collection-name").value.trim();
    if (!name) {
      $("collection-error").textContent = "Enter a name.";
      $("collection-error").hidden = false;
      $("collection-name").focus();
      return;
    }
    var editing = state.editCollection;
    var kind = state.createKind;
    var colour = $("collection-color").value || null;
    write(function () {
      return editing ? invoke("rename_collection", { collection: editing, name: name })
                     : invoke("create_collection", { name: name, kind: kind, color: colour });
    }, function () { closeDialog("collection-dialog"); });
  }

  function applyColour() {
    var editing = state.editCollection;
    if (!editing || state.busy) return;
    setCollectionColour({ id: editing }, $("collection-color").value);
  }

  function askDeleteCollection() {
    if (!state.editCollection || state.busy) return;
    $("collection-delete-confirm").hidden = false;
    $("collection-delete-confirmed").focus();
  }

  function deleteEdited() {
    var editing = state.editCollection;
    if (!editing || state.busy) return;
    removeCollection(editing, function () { closeDialog("collection-dialog"); });
  }

  // Deletes a collection or tag; a view of it gives way to "all" before the
  // write reads the lists again, so they are read once.
  function removeCollection(id, after) {
    var view = "collection:" + id;
    return write(function () { return invoke("delete_collection", { collection: id }); }, function () {
      if (after) after();
      if (state.view === view) enterView("all");
    });
  }

  function setUpFiling() {
    $("filing-close").addEventListener("click", function () { closeDialog("filing-dialog"); });
    $("filing-read").setAttribute("data-focus", "filing:read");
    $("filing-favourite").setAttribute("data-focus", "filing:favourite");
    $("filing-read").addEventListener("click", function () { fileRead("read"); });
    $("filing-favourite").addEventListener("click", function () { fileRead("favourite"); });
    $("filing-trash").addEventListener("click", fileTrash);
    $("create-collection").addEventListener("click", function () { openCreate("collection"); });
    $("create-tag").addEventListener("click", function () { openCreate("tag"); });
    $("collection-form").addEventListener("submit", saveCollection);
    $("collection-close").addEventListener("click", function () { closeDialog("collection-dialog"); });
    $("collection-colour-save").addEventListener("click", applyColour);
    $("collection-delete").addEventListener("click", askDeleteCollection);
    $("collection-delete-confirmed").addEventListener("click", deleteEdited);
  }

  // ---- Footer, citation and filing controls

  function busyReason() {
    return state.busy ? "Wait for the change in progress to finish." : false;
  }

  // Not empty, and every work in the Trash.
  function allTrashed(works) {
    return works.length > 0 && works.every(isTrashed);
  }

  function drawBulk() {
    var chosen = selectedWorks();
    var n = chosen.length;
    var counted = n ? count(n, "1 item selected", "{n} items selected") : "No item selected";
    $("selection-count").textContent = counted;
    $("bulk-count").textContent = counted;
    $("bulk-open").disabled = state.busy || n === 0;
    var trashed = allTrashed(chosen);
    var group = $("bulk-group").value;
    document.querySelectorAll("[data-bulk]").forEach(function (button) {
      var action = button.getAttribute("data-bulk");
      button.disabled = state.busy || n === 0 || (action === "restore" ? !trashed : trashed) ||
                        ((action === "add" || action === "remove") && !group);
    });
    $("bulk-group").disabled = state.busy || trashed || state.collections.length === 0;
    var inTrash = state.view === "trash";
    $("bulk-trash").hidden = inTrash || n === 0;
    $("bulk-restore").hidden = !inTrash || n === 0;
    $("bulk-purge").hidden = !inTrash || n === 0;
    $("empty-trash").hidden = !inTrash;
    $("empty-trash").disabled = state.busy || state.trash.length === 0;
    $("bulk-trash-label").textContent = n > 1 ? "Move " + n + " to Trash" : "Move to Trash";
    $("bulk-restore-label").textContent = n > 1 ? "Restore " + n : "Restore";
    $("bulk-purge-label").textContent = n > 1 ? "Delete " + n + " permanently…" : "Delete permanently…";
  }

  function bulkGroups() {
    var choice = $("bulk-group");
    var former = choice.value;
    choice.replaceChildren.apply(choice, state.collections.map(function (collection) {
      var option = document.createElement("option");
      option.value = collection.id;
      option.textContent = (collection.kind === "tag" ? "Tag: " : "Collection: ") + text(collection.name);
      return option;
    }));
    var kept = state.collections.some(function (collection) { return collection.id === former; });
    if (kept) choice.value = former;
    else if (choice.options.length) choice.selectedIndex = 0;
  }

  function openBulk() {
    bulkGroups();
    drawControls();
    $("bulk-status").textContent = "";
    if (!openDialog("bulk-dialog")) $("bulk-dialog").showModal();
  }

  var BULK_COMMANDS = {
    read: function (id) { return invoke("set_read", { id: id, read: true }); },
    unread: function (id) { return invoke("set_read", { id: id, read: false }); },
    favourite: function (id) { return invoke("set_favourite", { id: id, favourite: true }); },
    unfavourite: function (id) { return invoke("set_favourite", { id: id, favourite: false }); },
    add: function (id, group) { return invoke("add_to_collection", { collection: group, work: id }); },
    remove: function (id, group) { return invoke("remove_from_collection", { collection: group, work: id }); },
  };

  async function runBulk(action) {
    var chosen = selectedWorks();
    var group = $("bulk-group").value;
    if (state.busy || chosen.length === 0) return;
    if ((action === "add" || action === "remove") && !group) return;
    var trashed = chosen.filter(isTrashed).length;
    if (action === "restore" ? trashed !== chosen.length : trashed !== 0) return;
    var ids = chosen.map(function (work) { return work.id; });
    if (action === "trash" || action === "restore") {
      var saved = action === "trash" ? await moveToTrash(ids) : await restoreWorks(ids, false);
      $("bulk-status").textContent = saved ? $("status").textContent : "";
      return;
    }
    var send = BULK_COMMANDS[action];
    if (!send) return;
    setBusy(true);
    say("");
    $("bulk-status").textContent = "Saving…";
    var failures = [];
    try {
      for (var i = 0; i < chosen.length; i++) {
        try {
          await send(chosen[i].id, group);
        } catch (error) {
          failures.push({ work: chosen[i], text: errorText(error) });
        }
      }
      if (failures.length) state.selection = new Set(failures.map(function (failure) { return failure.work.id; }));
      var refreshed = await refresh();
      var message = (chosen.length - failures.length) + " of " + chosen.length + " references updated.";
      if (failures.length)
        message += " Failed items remain selected: " + failures.map(function (failure) {
          return (text(failure.work.title) || "Untitled") + ": " + failure.text;
        }).join("; ");
      if (!refreshed) message += " The library could not be refreshed. Select the current view to try again.";
      $("bulk-status").textContent = message;
      say(message);
    } finally {
      setBusy(false);
    }
  }

  function setUpBulk() {
    $("bulk-open").addEventListener("click", openBulk);
    $("bulk-close").addEventListener("click", function () { closeDialog("bulk-dialog"); });
    $("bulk-group").addEventListener("change", drawControls);
    document.querySelectorAll("[data-bulk]").forEach(function (button) {
      button.addEventListener("click", function () { runBulk(button.getAttribute("data-bulk")); });
    });
    $("bulk-trash").addEventListener("click", function () { moveToTrash(visibleChosen()); });
    $("bulk-restore").addEventListener("click", function () { restoreWorks(visibleChosen(), false); });
    $("bulk-purge").addEventListener("click", function () { purgeWorks(visibleChosen()); });
    $("empty-trash").addEventListener("click", emptyTrash);
    $("detail-trash").addEventListener("click", function () { if (state.selected) moveToTrash([state.selected]); });
    $("detail-restore").addEventListener("click", function () { if (state.selected) restoreWorks([state.selected], false); });
    $("detail-purge").addEventListener("click", function () { if (state.selected) purgeWorks([state.selected]); });
    $("confirm-dialog").addEventListener("cancel", function (event) { event.preventDefault(); answerConfirm(false); });
    $("confirm-yes").addEventListener("click", function () { answerConfirm(true); });
    $("confirm-no").addEventListener("click", function () { answerConfirm(false); });
    $("confirm-close").addEventListener("click", function () { answerConfirm(false); });
    document.addEventListener("keydown", onDeleteKey);
  }

  // ---- The Trash

  async function moveToTrash(ids) {
    if (!ids || !ids.length || state.busy) return false;
    ids = ids.slice();
    var saved = await write(function () { return invoke("set_trashed_many", { ids: ids, trashed: true }); });
    if (saved) {
      var message = count(ids.length, "Moved to Trash", "Moved {n} to Trash");
      sayAfterWrite(saved, message);
      toast(message, "Undo", function () { return restoreWorks(ids, true); });
    }
    return saved;
  }

  async function restoreWorks(ids, undo) {
    if (!ids || !ids.length || state.busy) return false;
    ids = ids.slice();
    var saved = await write(function () { return invoke("set_trashed_many", { ids: ids, trashed: false }); });
    sayAfterWrite(saved, undo ? count(ids.length, "Put back from the Trash.", "Put {n} back from the Trash.")
                              : count(ids.length, "Restored.", "Restored {n} references."));
    return saved;
  }

  async function purgeWorks(ids) {
    if (!ids || !ids.length || state.busy) return false;
    ids = ids.slice();
    var n = ids.length;
    var yes = await confirmDanger(count(n, "Delete this reference permanently?", "Delete {n} references permanently?"),
                                  n === 1 ? "It is removed from the library. This cannot be undone."
                                          : "They are removed from the library. This cannot be undone.",
                                  count(n, "Delete permanently", "Delete {n} permanently"));
    if (!yes) return false;
    var saved = await write(function () { return invoke("purge_works", { ids: ids }); });
    sayAfterWrite(saved, count(n, "Deleted permanently.", "Deleted {n} references permanently."));
    return saved;
  }

  async function emptyTrash() {
    var n = state.trash.length;
    if (!n || state.busy) return false;
    var yes = await confirmDanger("Empty the Trash?",
                                  count(n, "The reference in the Trash is deleted permanently. This cannot be undone.",
                                        "The {n} references in the Trash are deleted permanently. This cannot be undone."),
                                  "Empty Trash");
    if (!yes) return false;
    var removed = 0;
    var saved = await write(function () { return invoke("empty_trash"); }, function (answer) {
      removed = Number(answer) || 0;
    });
    sayAfterWrite(saved, count(removed, "Deleted 1 reference permanently.", "Deleted {n} references permanently."));
    return saved;
  }

  // ---- Asking first, and the toast

  var confirmAnswer = null;

  function answerConfirm(yes) {
    var answer = confirmAnswer;
    confirmAnswer = null;
    closeDialog("confirm-dialog");
    if (answer) answer(yes);
  }

  function confirmDanger(title, note, actionText) {
    if (confirmAnswer) answerConfirm(false);
    $("confirm-title").textContent = title;
    $("confirm-note").textContent = note;
    $("confirm-yes").textContent = actionText;
    return new Promise(function (resolve) {
      confirmAnswer = resolve;
      $("confirm-dialog").showModal();
      // Enter alone never deletes.
      $("confirm-no").focus();
    });
  }

  var shownToast = { element: null, timer: null };

  function dropToast() {
    if (shownToast.timer !== null) clearTimeout(shownToast.timer);
    if (shownToast.element) shownToast.element.remove();
    shownToast = { element: null, timer: null };
  }

  function toast(message, actionLabel, action) {
    dropToast();
    var element = document.createElement("div");
    element.className = "toast cite-toast";
    element.setAttribute("role", "status");
    var words = document.createElement("span");
    words.textContent = message;
    element.appendChild(words);
    if (actionLabel && action) {
      var button = document.createElement("button");
      button.type = "button";
      button.className = "toast-action";
      button.textContent = actionLabel;
      button.addEventListener("click", function () {
        // An action refused while a write runs would be lost with the toast.
        var reason = busyReason();
        if (reason) {
          say(reason);
          return;
        }
        dropToast();
        action();
      });
      element.appendChild(button);
    }
    $("toast-container").appendChild(element);
    var shown = { element: element, timer: null };
    shown.timer = setTimeout(function () {
      if (shownToast === shown) dropToast();
    }, 8000);
    shownToast = shown;
  }

  // ---- The Delete keys

  function isField(element) {
    if (!element || element.nodeType !== 1) return false;
    if (element.classList && element.classList.contains("row-check")) return false;
    var tag = element.tagName;
    return tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" || element.isContentEditable;
  }

  function onDeleteKey(event) {
    if (event.key !== "Delete" || event.defaultPrevented) return;
    if (anyDialogOpen() || document.querySelector(".context-menu")) return;
    var focused = document.activeElement;
    if (isField(focused)) return;
    if (focused && focused !== document.body && focused !== document.documentElement &&
        !focused.closest(".records, #reference-detail")) return;
    var ids = visibleChosen();
    if (!ids.length) return;
    event.preventDefault();
    var inTrash = state.view === "trash";
    if (event.shiftKey) {
      if (inTrash) purgeWorks(ids);
      else say("Shift+Delete deletes permanently from the Trash. Delete moves these to the Trash first.");
    } else if (inTrash) {
      say("In the Trash, Shift+Delete deletes permanently.");
    } else {
      moveToTrash(ids);
    }
  }

  function drawCitations() {
    var chosen = selectedWorks().length;
    var single = !!state.selected && state.selection.size === 1;
    $("copy-citation").disabled = state.busy || chosen === 0;
    ["cite-button", "copy-reference", "copy-in-text"].forEach(function (id) { $(id).disabled = state.busy || !single; });
    $("citation-style").disabled = state.busy;
    // The export reads only live works: one in the Trash would fail it.
    var trashed = chosenInTrash();
    ["citation-more", "export-bibtex", "bulk-export"].forEach(function (id) {
      var control = $(id);
      control.disabled = state.busy || chosen === 0 || trashed;
      if (trashed) control.title = "Restore these references before exporting them.";
      else control.removeAttribute("title");
    });
  }

  // The work whose detail shows, as the lists have it, and whether it is in
  // the Trash by either account.
  function detailRow() {
    return state.detail ? workById(state.detail.id) : null;
  }

  function detailTrashed(row) {
    return !!row && (!!state.detail.trashed || isTrashed(row));
  }

  // The tags (collections of kind "tag") a row is filed under, in list order.
  function tagsOf(row) {
    if (!row || !Array.isArray(row.collections)) return [];
    return state.collections.filter(function (collection) {
      return collection.kind === "tag" && row.collections.indexOf(collection.id) >= 0;
    });
  }

  function tagChips(list, tags) {
    list.replaceChildren();
    tags.forEach(function (tag) {
      var chip = document.createElement("li");
      chip.className = "tag-chip";
      chip.textContent = text(tag.name);
      list.appendChild(chip);
    });
  }

  // The detail pane's controls follow the work whose detail shows.
  function drawFilingState() {
    var row = detailRow();
    var trashed = detailTrashed(row);
    var favourite = $("detail-favourite");
    favourite.disabled = !row || state.busy || trashed;
    favourite.classList.toggle("starred", !!row && !!row.favourite);
    favourite.setAttribute("aria-pressed", String(!!row && !!row.favourite));
    var favouriteTitle = trashed ? "Restore this reference before changing its favourite status."
                                 : row && row.favourite ? "Remove favourite" : "Favourite reference";
    favourite.title = favouriteTitle;
    favourite.setAttribute("aria-label", favouriteTitle);
    $("detail-actions").disabled = !row;
    $("detail-trash").hidden = !row || trashed;
    $("detail-restore").hidden = !row || !trashed;
    $("detail-purge").hidden = !row || !trashed;
    ["detail-trash", "detail-restore", "detail-purge"].forEach(function (id) { $(id).disabled = state.busy; });
    ["manage-tags", "manage-tags-panel", "add-tag"].forEach(function (id) { $(id).disabled = !row || trashed || state.busy; });
    var tags = tagsOf(row);
    $("notes-count").textContent = row && row.has_note ? "1" : "0";
    $("tags-count").textContent = String(tags.length);
    tagChips($("detail-tag-list"), tags);
    var panelList = $("tag-panel-list");
    tagChips(panelList, tags);
    if (!tags.length) {
      var none = document.createElement("li");
      none.className = "empty";
      none.textContent = row ? "No tags on this reference." : "Choose a reference to see its tags.";
      panelList.appendChild(none);
    }
  }

  // ---- Detail

  var DOI_RESOLVER = "https://doi.org/";
  // A DOI given as a resolver address, on the resolver's host or its older
  // alias, keeps only the DOI itself.
  var RESOLVER_PREFIX = /^https?:\/\/(?:dx\.)?doi\.org\//i;

  // The address a field's link opens, normalised; null for anything but an
  // absolute http or https address.
  function webAddress(candidate) {
    var address;
    try {
      address = new URL(candidate);
    } catch (error) {
      return null;
    }
    return address.protocol === "http:" || address.protocol === "https:" ? address.href : null;
  }

  function linkAddress(label, value) {
    var raw = text(value).trim();
    if (!raw) return null;
    if (label === "DOI") return webAddress(DOI_RESOLVER + raw.replace(RESOLVER_PREFIX, ""));
    return webAddress(raw);
  }

  async function openLink(address) {
    try {
      await invoke("open_in_browser", { url: address });
    } catch (error) {
      say("Could not open that link: " + errorText(error));
    }
  }

  function detailLink(label, address) {
    var link = document.createElement("a");
    link.className = "detail-link";
    link.href = address;
    link.textContent = label + ": " + address;
    link.appendChild(icon("external"));
    // The page never navigates: the system browser opens the address.
    link.addEventListener("click", function (event) {
      event.preventDefault();
      openLink(address);
    });
    link.addEventListener("auxclick", function (event) { event.preventDefault(); });
    var line = document.createElement("p");
    line.className = "detail-line";
    line.appendChild(link);
    return line;
  }

  function paragraph(className, content) {
    var line = document.createElement("p");
    line.className = className;
    line.textContent = content;
    return line;
  }

  function publicationLine(fields) {
    var volume = text(fields.volume);
    var issue = text(fields.issue);
    if (volume && issue) volume += "(" + issue + ")";
    return [text(fields.issued), volume, text(fields.page)].filter(Boolean).join(", ");
  }

  function drawDetail(detail, message) {
    state.detail = detail || null;
    var face = $("detail");
    face.replaceChildren();
    $("metadata").replaceChildren();
    drawFilingState();
    drawNote(state.detail);
    $("detail-kind").textContent = "Reference";
    $("abstract-text").textContent = message || "Choose a reference to read its abstract.";
    drawAttachments();
    if (!detail) {
      face.appendChild(paragraph("empty", message || "Choose a reference to see what it holds."));
      return;
    }
    var fields = detail.fields || {};
    $("detail-kind").textContent = kindLabel(fields.type);

    var title = document.createElement("h2");
    title.className = "detail-title";
    title.textContent = text(fields.title) || "(untitled)";
    face.appendChild(title);
    if (detail.trashed) face.appendChild(paragraph("trashed-label", "In Trash"));
    if (text(fields.author)) face.appendChild(paragraph("detail-authors", text(fields.author)));
    var affiliations = document.createElement("button");
    affiliations.type = "button";
    affiliations.className = "link-button detail-affiliations";
    affiliations.textContent = "Author affiliations unavailable";
    unavailable(affiliations, "Author affiliations are not available yet. " +
                              "The library does not supply an author-to-institution mapping.");
    face.appendChild(affiliations);
    if (text(fields["container-title"]))
      face.appendChild(paragraph("detail-line detail-journal", text(fields["container-title"])));
    var publication = publicationLine(fields);
    if (publication) face.appendChild(paragraph("detail-line", publication));
    [["DOI", fields.DOI], ["URL", fields.URL]].forEach(function (pair) {
      var address = linkAddress(pair[0], pair[1]);
      if (address) face.appendChild(detailLink(pair[0], address));
    });

    $("abstract-text").textContent = text(fields.abstract) || "This reference has no abstract.";

    var list = $("metadata");
    var entry = function (term, value) {
      var dt = document.createElement("dt");
      dt.textContent = term;
      var dd = document.createElement("dd");
      dd.textContent = value;
      list.append(dt, dd);
    };
    Object.keys(fields).forEach(function (name) { entry(name, text(fields[name])); });
    (Array.isArray(detail.structured) ? detail.structured : []).forEach(function (name) {
      entry(text(name), "Structured field; this view cannot display its contents yet.");
    });
  }

  // ---- Record tabs

  var PANELS = ["abstract", "metadata", "notes", "tags"];

  function switchPanel(name) {
    if (PANELS.indexOf(name) < 0) return;
    PANELS.forEach(function (panel) {
      var tab = $("tab-" + panel);
      var active = panel === name;
      tab.classList.toggle("is-active", active);
      tab.setAttribute("aria-selected", String(active));
      tab.tabIndex = active ? 0 : -1;
      $(panel + "-panel").hidden = !active;
    });
    var notes = name === "notes";
    $("detail-notes").classList.toggle("is-active", notes);
    $("detail-notes").setAttribute("aria-pressed", String(notes));
    $("detail-details").classList.toggle("is-active", !notes);
    $("detail-details").setAttribute("aria-pressed", String(!notes));
  }

  function onRecordTabKey(event) {
    var tab = event.target instanceof Element ? event.target.closest(".record-tab") : null;
    if (!tab || event.altKey || event.ctrlKey || event.metaKey) return;
    var index = PANELS.indexOf(tab.id.slice(4));
    var last = PANELS.length - 1;
    var target;
    switch (event.key) {
      case "ArrowLeft": target = index === 0 ? last : index - 1; break;
      case "ArrowRight": target = index === last ? 0 : index + 1; break;
      case "Home": target = 0; break;
      case "End": target = last; break;
      default: return;
    }
    event.preventDefault();
    switchPanel(PANELS[target]);
    $("tab-" + PANELS[target]).focus();
  }

  // ---- Note drafts: kept per library and work for the page's life, saved
  // when the editor loses the focus, on Ctrl+S and with the Save button.

  var noteDrafts = new Map();

  function noteKeyOf(detail) {
    return detail ? JSON.stringify([state.library, detail.id]) : null;
  }

  function shownDraft() {
    return state.noteKey ? noteDrafts.get(state.noteKey) || null : null;
  }

  function draftTrashed(draft) {
    return trashIds.has(draft.id) || (!!state.detail && state.detail.id === draft.id && !!state.detail.trashed);
  }

  function drawNote(detail) {
    var key = noteKeyOf(detail);
    var editor = $("note-editor");
    if (state.noteKey && state.noteKey !== key) saveNote(noteDrafts.get(state.noteKey));
    state.noteKey = key;
    if (!detail) {
      editor.value = "";
      editor.disabled = true;
      noteStatus();
      return;
    }
    var note = detail.note === undefined || detail.note === null ? "" : String(detail.note);
    var draft = noteDrafts.get(key);
    if (!draft) {
      draft = { library: state.library, id: detail.id, text: note, saved: note, dirty: false, pending: false,
                saving: false, error: "", notice: "" };
      noteDrafts.set(key, draft);
    } else if (!draft.dirty && !draft.saving) {
      draft.text = note;
      draft.saved = note;
    }
    if (editor.value !== draft.text) editor.value = draft.text;
    editor.disabled = draftTrashed(draft);
    if (editor.disabled) draft.notice = "Restore this reference before editing its note.";
    noteStatus();
  }

  function onNoteInput() {
    var draft = shownDraft();
    if (!draft) return;
    draft.text = $("note-editor").value;
    draft.dirty = draft.text !== draft.saved;
    draft.error = "";
    draft.notice = "";
    noteStatus();
  }

  function onNoteKey(event) {
    if (!(event.ctrlKey || event.metaKey) || event.altKey || String(event.key).toLowerCase() !== "s") return;
    event.preventDefault();
    saveNote(shownDraft());
  }

  // A note save holds the busy state but is no write: it asks for no sync.
  async function saveNote(draft) {
    if (!draft || !draft.dirty || draft.library !== state.library || draftTrashed(draft)) return;
    if (state.busy || draft.saving) {
      draft.pending = true;
      noteStatus();
      return;
    }
    draft.pending = false;
    draft.saving = true;
    draft.error = "";
    var sent = draft.text;
    setBusy(true);
    noteStatus();
    try {
      try {
        await invoke("set_note", { id: draft.id, note: sent });
      } catch (error) {
        draft.saving = false;
        draft.pending = false;
        draft.error = "Could not save the note: " + errorText(error);
        say(draft.error);
        return;
      }
      draft.saving = false;
      draft.saved = sent.trim() ? sent : "";
      if (draft.text === sent) {
        draft.text = draft.saved;
        draft.dirty = false;
        if (shownDraft() === draft && $("note-editor").value !== draft.text) $("note-editor").value = draft.text;
      } else {
        draft.dirty = draft.text !== draft.saved;
        draft.pending = draft.dirty;
      }
      noteStatus();
      // The reads redraw the detail, which takes the focus from the editor.
      var editor = $("note-editor");
      var focused = document.activeElement === editor && shownDraft() === draft;
      var selection = [editor.selectionStart, editor.selectionEnd, editor.selectionDirection];
      var refreshed = await refresh();
      var lost = !document.activeElement || document.activeElement === document.body;
      if (focused && lost && shownDraft() === draft && !editor.disabled) {
        editor.focus();
        editor.setSelectionRange(selection[0], selection[1], selection[2] || "none");
      }
      draft.notice = refreshed ? "Saved" : "Saved, but the library could not be refreshed.";
    } finally {
      setBusy(false);
      noteStatus();
    }
  }

  // The first note that waited for the busy state to end.
  function flushNotes() {
    if (state.busy) return;
    for (var draft of noteDrafts.values()) {
      if (draft.pending && draft.dirty && draft.library === state.library) {
        saveNote(draft);
        return;
      }
    }
  }

  function noteStatus() {
    var draft = shownDraft();
    var status = $("note-status");
    if (!draft) status.textContent = "Choose one reference to read or edit its note.";
    else status.textContent = draft.error || (draft.saving ? "Saving…" : draft.dirty ? "Unsaved changes" : draft.notice ||
                              "Saves when you leave the editor, or with Ctrl+S / Command+S.");
    $("note-save").disabled = !draft || !draft.dirty || draftTrashed(draft) || state.busy;
  }

  // ---- Attachments

  var PDF = "application/pdf";

  function fileName(item, fallback) {
    return text(item && item.name) || fallback;
  }

  function fileType(item) {
    if (item.media_type === PDF) return "PDF";
    var extension = /\.([A-Za-z0-9]{1,8})$/.exec(text(item.name));
    return extension ? extension[1].toUpperCase() : "File";
  }

  // Rounded before the unit is settled, so that a size just under a unit
  // reads "1.0 MB", not "1024 KB".
  function fileSize(bytes) {
    var number = typeof bytes === "number" && isFinite(bytes) ? bytes : 0;
    if (number < 1024) return number + " B";
    var units = ["KB", "MB", "GB", "TB"];
    var unit = 0;
    var value = number / 1024;
    while (value >= 1024 && unit < units.length - 1) {
      value /= 1024;
      unit++;
    }
    if (Math.round(value) >= 1024 && unit < units.length - 1) {
      value /= 1024;
      unit++;
    }
    var tenths = Math.round(value * 10) / 10;
    return (tenths < 10 ? tenths.toFixed(1) : String(Math.round(value))) + " " + units[unit];
  }

  async function loadAttachments(request) {
    var detail = state.detail;
    if (!detail) return;
    files = { id: detail.id, items: [], note: "", detaching: files.detaching };
    var row = workById(detail.id);
    if (!row || !(Number(row.attachments) > 0)) {
      drawAttachments();
      return;
    }
    files.note = "Loading files…";
    drawAttachments();
    var mine = files;
    var items;
    try {
      items = await invoke("list_attachments", { id: detail.id });
    } catch (error) {
      if (request !== state.request || files !== mine) return;
      files.note = "Could not read the attached files: " + errorText(error);
      drawAttachments();
      return;
    }
    if (request !== state.request || files !== mine) return;
    files.items = Array.isArray(items) ? items : [];
    files.note = "";
    drawAttachments();
  }

  function attachmentCard(item, trashed) {
    var card = document.createElement("li");
    card.className = "attachment-card";
    var pdf = item.media_type === PDF;
    var type = fileType(item);
    var mark = document.createElement("span");
    mark.className = "file-icon" + (pdf ? " pdf" : "");
    mark.textContent = type.slice(0, 4);
    var body = document.createElement("div");
    body.className = "attachment-body";
    body.append(paragraph("attachment-name", fileName(item, "(unnamed file)")),
                paragraph("attachment-meta", type + " · " + fileSize(item.size) +
                                             (item.available ? "" : " · Not on this device yet")));
    card.append(mark, body);
    var name = fileName(item, "file");
    if (item.available)
      card.appendChild(liveButton("external", "Open " + name, function () { openAttachment(item); },
                                  "icon-button attachment-open", false));
    var detach = liveButton(null, "Remove " + name + " from this reference", function () { askDetach(item); },
                            "bordered attachment-detach");
    detach.textContent = "Detach";
    detach.disabled = state.busy || trashed;
    if (trashed) detach.title = "Restore this reference before removing its files.";
    card.appendChild(detach);
    return card;
  }

  function firstOpenablePdf(items) {
    for (var i = 0; i < items.length; i++) if (items[i].media_type === PDF && items[i].available) return items[i];
    return null;
  }

  function drawAttachments() {
    var detail = state.detail;
    var row = detailRow();
    var trashed = detailTrashed(row);
    var items = detail && files.id === detail.id ? files.items : [];
    $("attachment-count").textContent = items.length ? String(items.length) : "";
    var attach = $("attach-file");
    attach.disabled = !row || trashed || state.busy;
    attach.title = trashed ? "Restore this reference before attaching files." : "";
    var pdf = firstOpenablePdf(items);
    var pdfTab = $("detail-pdf");
    pdfTab.disabled = !pdf;
    pdfTab.title = pdf ? "Open " + fileName(pdf, "file")
                       : row && row.has_pdf ? "The PDF is not on this device yet." : "No PDF is attached to this reference.";
    var list = $("attachment-list");
    list.replaceChildren();
    items.forEach(function (item) { list.appendChild(attachmentCard(item, trashed)); });
    if (!items.length) {
      var note = detail && files.id === detail.id ? files.note : "";
      var empty = document.createElement("li");
      empty.className = "empty";
      empty.textContent = !detail ? "Choose a reference to see its files." : note || "No files attached.";
      list.appendChild(empty);
    }
  }

  async function openAttachment(item) {
    var name = fileName(item, "the file");
    try {
      await invoke("open_attachment", { attachment: item.id });
      say("Opened " + name + ".");
    } catch (error) {
      say("Could not open " + name + ": " + errorText(error));
    }
  }

  // A saved write's own message, unless the lists could not be read after it.
  function sayAfterWrite(saved, message) {
    if (saved && $("status").textContent.indexOf("Saved, but") !== 0) say(message);
  }

  async function attachFile() {
    var row = detailRow();
    if (!row || detailTrashed(row) || state.busy) return;
    var id = row.id;
    var message = "";
    var saved = await write(function () { return invoke("attach_file_dialog", { id: id }); }, function (added) {
      message = added ? "Attached " + fileName(added, "the file") + "." : "No file attached.";
    });
    sayAfterWrite(saved, message);
  }

  function askDetach(item) {
    if (state.busy) return;
    files.detaching = item;
    $("detach-note").textContent = "Remove \u201c" + fileName(item, "this file") +
                                   "\u201d from this reference? The file itself stays in the library.";
    $("detach-status").textContent = "";
    $("detach-dialog").showModal();
    $("detach-cancel").focus();
  }

  async function confirmDetach() {
    var item = files.detaching;
    if (!item || state.busy) return;
    var saved = await write(function () { return invoke("detach_attachment", { attachment: item.id }); }, function () {
      closeDialog("detach-dialog");
    });
    sayAfterWrite(saved, "Removed " + fileName(item, "the file") + " from this reference. The file stays in the library.");
  }

  function setUpDetail() {
    $("detail-details").addEventListener("click", function () { switchPanel("abstract"); });
    $("detail-notes").addEventListener("click", function () {
      switchPanel("notes");
      $("note-editor").focus();
    });
    $("detail-pdf").addEventListener("click", function () {
      var pdf = state.detail && files.id === state.detail.id ? firstOpenablePdf(files.items) : null;
      if (pdf) openAttachment(pdf);
    });
    PANELS.forEach(function (panel) {
      $("tab-" + panel).addEventListener("click", function () { switchPanel(panel); });
    });
    document.querySelector(".record-tabs").addEventListener("keydown", onRecordTabKey);
    $("detail-favourite").addEventListener("click", function () {
      var row = detailRow();
      if (!row || detailTrashed(row)) return;
      var id = row.id, favourite = !row.favourite;
      write(function () { return invoke("set_favourite", { id: id, favourite: favourite }); });
    });
    $("detail-actions").addEventListener("click", function () {
      if (state.detail) openFiling(state.detail.id);
    });
    ["manage-tags", "manage-tags-panel", "add-tag"].forEach(function (id) {
      $(id).addEventListener("click", function () {
        if (state.detail) openFiling(state.detail.id, "tag");
      });
    });
    var editor = $("note-editor");
    editor.addEventListener("input", onNoteInput);
    editor.addEventListener("blur", function () { saveNote(shownDraft()); });
    editor.addEventListener("keydown", onNoteKey);
    $("note-save").addEventListener("click", function () { saveNote(shownDraft()); });
    $("attach-file").addEventListener("click", attachFile);
    $("detach-confirmed").addEventListener("click", confirmDetach);
    $("detach-cancel").addEventListener("click", function () { closeDialog("detach-dialog"); });
    $("detach-close").addEventListener("click", function () { closeDialog("detach-dialog"); });
    $("detach-dialog").addEventListener("cancel", function (event) {
      if (state.busy) event.preventDefault();
    });
    noteStatus();
    drawAttachments();
  }

  // ---- Panes and menus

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
      selectWork(id, false, true);
    }
    var chosen = selectedWorks();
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

  function memberOf(work, collection) {
    return Array.isArray(work.collections) && work.collections.indexOf(collection.id) !== -1;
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

  async function openFirstAttachment(work) {
    var items = files.id === work.id ? files.items : [];
    if (!items.length) {
      try {
        var listed = await invoke("list_attachments", { id: work.id });
        items = Array.isArray(listed) ? listed : [];
      } catch (error) {
        say("Could not read the attached files: " + errorText(error));
        return;
      }
    }
    var available = items.filter(function (item) { return item && item.available; });
    var first = firstOpenablePdf(available) || available[0];
    if (!first) {
      say("The attached files are not on this device yet.");
      return;
    }
    openAttachment(first);
  }

  function openWork(work) {
    selectWork(work.id, true).then(function () {
      switchPanel("abstract");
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
                        disabled: busy, action: function () { copyCitation(false); } };
    if (works.every(isTrashed)) {
      return [open, copyEntries, SEPARATOR,
        { label: one ? "Restore" : "Restore " + n, icon: "restore", disabled: busy,
          action: function () { restoreWorks(ids, false); } },
        { label: one ? "Delete permanently…" : "Delete " + n + " permanently…", icon: "deleteForever", danger: true,
          shortcut: "Shift+Delete", disabled: busy, action: function () { purgeWorks(ids); } },
        SEPARATOR,
        { label: "Empty Trash…", icon: "emptyTrash", danger: true, disabled: busy, action: emptyTrash }];
    }
    var allRead = works.every(function (work) { return !!work.read; });
    var allFavourite = works.every(function (work) { return !!work.favourite; });
    var groups = groupItems(works);
    return [
      open,
      SEPARATOR,
      { label: "Copy citation", icon: "quote", disabled: one ? busy : "Choose one reference to copy its in-text citation.",
        action: function () { copyCitation(true); } },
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
        action: function () { selectWork(works[0].id, false).then(attachFile); } },
      { label: "Open attachment", icon: "fileOpen",
        disabled: !one ? "Choose one reference to open its attachment."
                       : !(Number(works[0].attachments) > 0) ? "No files are attached to this reference." : false,
        action: function () { openFirstAttachment(works[0]); } },
      SEPARATOR,
      { label: one ? "Move to Trash" : "Move " + n + " to Trash", icon: "trash", danger: true, shortcut: "Delete",
        disabled: busy, action: function () { moveToTrash(ids); } },
    ];
  }

  function setCollectionColour(collection, value) {
    return write(function () {
      return invoke("set_collection_color", { collection: collection.id, color: value || null });
    });
  }

  async function deleteCollection(collection) {
    if (state.busy) return;
    var kind = collection.kind === "tag" ? "tag" : "collection";
    var yes = await confirmDanger("Delete \u201c" + (text(collection.name) || "(unnamed)") + "\u201d?",
                                  "The references in it stay in the library. Only the " + kind + " is deleted.",
                                  "Delete " + kind);
    if (!yes) return;
    await removeCollection(collection.id);
  }

  function collectionMenu(id) {
    var collection = state.collections.filter(function (entry) { return entry.id === id; })[0];
    if (!collection) return [];
    var busy = busyReason();
    var kind = collection.kind === "tag" ? "tag" : "collection";
    var current = text(collection.color);
    return [
      { label: "Rename…", icon: "rename", disabled: busy, action: function () { openEdit(collection); } },
      { label: "Colour", icon: "colour", disabled: busy, submenu: COLOURS.map(function (colour) {
        return {
          label: colour.label,
          swatch: colour.swatch || "var(--kv-collection-" + colour.value + ")",
          checked: colour.value === current,
          action: function () { setCollectionColour(collection, colour.value); },
        };
      }) },
      SEPARATOR,
      { label: "Delete " + kind + "…", icon: "trash", danger: true, disabled: busy,
        action: function () { deleteCollection(collection); } },
    ];
  }

  function trashMenu() {
    return [{ label: "Empty Trash…", icon: "emptyTrash", danger: true,
              disabled: state.trash.length ? busyReason() : "The Trash is empty.", action: emptyTrash }];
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

  // ---- Start-up

  async function boot() {
    var info;
    try {
      info = await invoke("open_default_library");
    } catch (error) {
      say("Could not open the library: " + errorText(error));
      return;
    }
    libraryChanged(info);
    await refresh();
  }

  function setUpList() {
    $("works").addEventListener("click", onListClick);
    $("works").addEventListener("keydown", onListKey);
    scroller().addEventListener("scroll", function () { drawRows(false); }, { passive: true });
    window.addEventListener("resize", function () {
      forgetSizes();
      drawRows(true);
    });
    // The status line, the toolbar's wrapping and the window all change the
    // scroller's height.
    if (window.ResizeObserver)
      new ResizeObserver(function () {
        drawn.viewport = 0;
        drawRows(false);
      }).observe(scroller());
    $("filter").addEventListener("input", filterWorks);
    document.addEventListener("keydown", onSearchKey);
    Object.keys(VIEW_BUTTONS).forEach(function (view) {
      $(VIEW_BUTTONS[view]).addEventListener("click", function () { selectView(view); });
    });
    $("select-all").addEventListener("change", function () {
      chooseSelection($("select-all").checked ? visibleWorks().map(function (work) { return work.id; }) : [], false);
    });
  }

  function setUpSort() {
    restoreSort();
    document.querySelectorAll("[data-sort]").forEach(function (button) {
      button.addEventListener("click", function () {
        var field = button.getAttribute("data-sort");
        setSort(field, state.sort.field === field && state.sort.direction === "asc" ? "desc" : "asc");
      });
    });
    $("sort-button").addEventListener("click", openSortDialog);
    $("sort-field").addEventListener("change", function () {
      $("sort-direction").disabled = $("sort-field").value === "library";
    });
    $("sort-form").addEventListener("submit", function (event) {
      event.preventDefault();
      setSort($("sort-field").value, $("sort-direction").value);
      closeDialog("sort-dialog");
    });
    $("sort-close").addEventListener("click", function () { closeDialog("sort-dialog"); });
  }

  function setUpLayout() {
    if (readStorage("cite.view") === "grid") {
      state.layout = "grid";
      forgetSizes();
      applyLayout();
    }
    $("layout-list").addEventListener("click", function () { setLayout("list"); });
    $("layout-grid").addEventListener("click", function () { setLayout("grid"); });
  }

  function setUpTypes() {
    document.querySelectorAll(".type-tab[data-type]").forEach(function (tab) {
      tab.addEventListener("click", function () { selectType(tab.getAttribute("data-type")); });
    });
    $("type-more").addEventListener("click", openTypes);
    $("type-close").addEventListener("click", function () { closeDialog("type-dialog"); });
  }

  function start() {
    prepare(document);
    setUpPaneResize();
    window.addEventListener("resize", setUpPaneResize);
    setUpSync();
    document.addEventListener("click", catchUnavailable, true);
    setUpList();
    setUpDuplicates();
    setUpFiling();
    setUpSort();
    setUpLayout();
    setUpTypes();
    setUpContextMenu();
    setUpBulk();
    setUpExport();
    setUpCitations();
    setUpCreate();
    $("btn-import").addEventListener("click", openImportMenu);
    setUpDetail();
    $("btn-open").addEventListener("click", openAnotherLibrary);
    drawWorks();
    boot();
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
