// PageSelection: choosing works (one shows its detail, several go to the
// selection actions), entering views, and the footer's selection actions.
(function () {
  "use strict";

  var $ = PageCore.$, state = PageCore.state, invoke = PageCore.invoke, say = PageCore.say,
      isTrashed = PageCore.isTrashed, openDialog = PageCore.openDialog, closeDialog = PageCore.closeDialog,
      setBusy = PageCore.setBusy, drawControls = PageCore.drawControls, refresh = PageCore.refresh;
  var errorText = PageTexts.errorText, count = PageTexts.count, text = PageTexts.text;

  // `keepStatus`: the choice follows an action whose message the status
  // line shows, and the detail's arrival leaves it there.
  async function selectWork(id, focus, keepSelection, keepStatus) {
    if (!keepSelection) state.selection = new Set([id]);
    state.selected = id;
    var request = ++state.request;
    PageList.drawWorks();
    if (focus) PageList.reveal(id, true);
    PageDetail.drawDetail(null, "Loading reference…");
    var detail;
    try {
      detail = await invoke("work_detail", { id: id });
    } catch (error) {
      if (request !== state.request) return false;
      PageDetail.drawDetail(null, "Could not read this reference.");
      say("Could not read that reference: " + errorText(error));
      return false;
    }
    if (request !== state.request) return false;
    PageDetail.drawDetail(detail);
    if (!keepStatus) say("");
    PageDetail.loadAttachments(request);
    return true;
  }

  async function chooseSelection(ids, focus) {
    state.selection = new Set(ids);
    if (state.selection.size === 1) return selectWork(ids[0], focus, true);
    state.selected = null;
    state.request++;
    PageList.drawWorks();
    var n = state.selection.size;
    PageDetail.drawDetail(null, n >= 2 ? n + " references selected. Use Selection actions to change them together."
                                       : undefined);
    return false;
  }

  // A view shown from the rows in memory, nothing chosen.
  function enterView(view) {
    state.view = view;
    state.selection = new Set();
    state.selected = null;
    state.request++;
    closeDialog("filing-dialog");
    PageDetail.drawDetail(null);
    PageList.scroller().scrollTop = 0;
    PageList.drawWorks();
    PageList.drawCollections();
    PageDuplicates.drawDuplicates();
  }

  function selectView(view) {
    enterView(view);
    return refresh();
  }

  function filterWorks() {
    state.query = $("filter").value;
    return chooseSelection(PageList.visibleChosen(), false);
  }

  function selectType(type) {
    state.type = type;
    PageList.drawTypes();
    return filterWorks();
  }

  function onListClick(event) {
    var row = event.target instanceof Element ? event.target.closest(".work") : null;
    if (row) selectWork(row.getAttribute("data-id"), true, false);
  }

  // The controls of a row that can take the focus, in order.
  function rowControls(row) {
    return Array.prototype.filter.call(row.querySelectorAll(".row-control"), function (control) {
      return !control.disabled;
    });
  }

  // Keys on a row's controls: Left and Right move between them (Left from
  // the first goes back to the row), Escape goes back to the row, Up and
  // Down reach the same control of the row above or below. Other keys are
  // the control's own.
  function onControlKey(event, row) {
    var controls = rowControls(row);
    var at = controls.indexOf(event.target);
    if (at < 0) return;
    var index = Number(row.getAttribute("aria-rowindex")) - 2;
    var line = state.layout === "grid" ? PageList.drawnLineLength() : 1;
    switch (event.key) {
      case "ArrowLeft":
        if (at === 0) row.focus();
        else controls[at - 1].focus();
        break;
      case "ArrowRight":
        if (at + 1 < controls.length) controls[at + 1].focus();
        break;
      case "Escape":
        row.focus();
        break;
      case "ArrowUp": case "ArrowDown": {
        var rows = PageList.visibleWorks();
        var other = rows[index + (event.key === "ArrowUp" ? -line : line)];
        if (!other) break;
        var key = event.target.getAttribute("data-focus");
        var part = key ? key.slice(key.lastIndexOf(":")) : "";
        PageList.reveal(other.id, false);
        var there = document.querySelector('[data-focus="' + CSS.escape(other.id + part) + '"]');
        if (there && !there.disabled) there.focus();
        else PageCore.focusByKey(other.id + ":row");
        break;
      }
      default:
        return;
    }
    event.preventDefault();
  }

  function onListKey(event) {
    var row = event.target instanceof Element ? event.target.closest(".work") : null;
    if (!row || event.altKey || event.ctrlKey || event.metaKey) return;
    if (event.target !== row) {
      if (!event.shiftKey) onControlKey(event, row);
      return;
    }
    var rows = PageList.visibleWorks();
    var index = Number(row.getAttribute("aria-rowindex")) - 2;
    var grid = state.layout === "grid";
    var line = grid ? PageList.drawnLineLength() : 1;
    var target;
    // Into the row's controls: Right in the list, F2 in both layouts.
    if (!event.shiftKey && (event.key === "F2" || (event.key === "ArrowRight" && !grid))) {
      var controls = rowControls(row);
      if (controls.length) controls[0].focus();
      event.preventDefault();
      return;
    }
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

  // ---- Selection actions

  // Not empty, and every work in the Trash.
  function allTrashed(works) {
    return works.length > 0 && works.every(isTrashed);
  }

  function drawBulk() {
    var chosen = PageList.selectedWorks();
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
    var chosen = PageList.selectedWorks();
    var group = $("bulk-group").value;
    if (state.busy || chosen.length === 0) return;
    if ((action === "add" || action === "remove") && !group) return;
    var trashed = chosen.filter(isTrashed).length;
    if (action === "restore" ? trashed !== chosen.length : trashed !== 0) return;
    var ids = chosen.map(function (work) { return work.id; });
    if (action === "trash" || action === "restore") {
      var saved = action === "trash" ? await PageTrash.moveToTrash(ids) : await PageTrash.restoreWorks(ids, false);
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
    $("bulk-trash").addEventListener("click", function () { PageTrash.moveToTrash(PageList.visibleChosen()); });
    $("bulk-restore").addEventListener("click", function () { PageTrash.restoreWorks(PageList.visibleChosen(), false); });
    $("bulk-purge").addEventListener("click", function () { PageTrash.purgeWorks(PageList.visibleChosen()); });
    $("empty-trash").addEventListener("click", PageTrash.emptyTrash);
    $("detail-trash").addEventListener("click", function () {
      if (state.selected) PageTrash.moveToTrash([state.selected]);
    });
    $("detail-restore").addEventListener("click", function () {
      if (state.selected) PageTrash.restoreWorks([state.selected], false);
    });
    $("detail-purge").addEventListener("click", function () { if (state.selected) PageTrash.purgeWorks([state.selected]); });
    $("confirm-dialog").addEventListener("cancel", function (event) {
      event.preventDefault();
      PageDialogs.answerConfirm(false);
    });
    $("confirm-yes").addEventListener("click", function () { PageDialogs.answerConfirm(true); });
    $("confirm-no").addEventListener("click", function () { PageDialogs.answerConfirm(false); });
    $("confirm-close").addEventListener("click", function () { PageDialogs.answerConfirm(false); });
    document.addEventListener("keydown", PageTrash.onDeleteKey);
  }

  window.PageSelection = Object.freeze({
    selectWork: selectWork,
    chooseSelection: chooseSelection,
    enterView: enterView,
    selectView: selectView,
    filterWorks: filterWorks,
    selectType: selectType,
    onListClick: onListClick,
    onListKey: onListKey,
    drawBulk: drawBulk,
    bulkGroups: bulkGroups,
    setUpBulk: setUpBulk,
  });
})();
