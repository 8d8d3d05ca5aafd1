// PageSync: when the library syncs (1.5 s after it opens, 4 s after a
// write, every 2 minutes, on the Sync button), the which-library choice after
// a sync, and the account panel's switches.
(function () {
  "use strict";

  var $ = PageCore.$, state = PageCore.state, invoke = PageCore.invoke, say = PageCore.say,
      closeDialog = PageCore.closeDialog, refresh = PageCore.refresh, libraryChanged = PageCore.libraryChanged;
  var errorText = PageTexts.errorText, count = PageTexts.count, describeSync = PageTexts.describeSync;

  // The sync requests: one in flight, one more remembered, one delayed.
  var cloud = { running: false, again: false, soon: null, unseen: false };
  // At most this many pairs merged by syncs are kept to be split again.
  var MERGED_KEPT = 200;

  // ---- Sync requests

  // The button's state ("offline", "busy", "ok", "error") and its last text.
  function showSync(status, text) {
    var button = $("btn-sync");
    button.setAttribute("data-sync", status);
    button.title = text;
    $("btn-sync-text").textContent = text;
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
        PageDuplicates.drawDuplicates();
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

  window.PageSync = Object.freeze({
    syncSoon: syncSoon,
    syncAfterBusy: syncAfterBusy,
    drawSyncSwitch: drawSyncSwitch,
    setUpSync: setUpSync,
  });
})();
