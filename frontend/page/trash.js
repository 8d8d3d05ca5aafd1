// PageTrash: moving works to the Trash and back, deleting them for good,
// emptying the Trash, and the Delete keys.
(function () {
  "use strict";

  var $ = PageCore.$, state = PageCore.state, invoke = PageCore.invoke, say = PageCore.say,
      anyDialogOpen = PageCore.anyDialogOpen, write = PageCore.write, sayAfterWrite = PageCore.sayAfterWrite,
      isTrashed = PageCore.isTrashed, workById = PageCore.workById;
  var count = PageTexts.count;

  // ---- The Trash

  // Whether the focus was lost with the rows that left, or sits in the list.
  function focusInListOrLost() {
    var focused = document.activeElement;
    return !focused || focused === document.body || focused === document.documentElement ||
           $("works").contains(focused);
  }

  // After rows left the view, their neighbour is chosen, so that the keys
  // go on from where they were; it takes the focus unless the focus is
  // elsewhere. Nothing when the lists could not be read again. The
  // choice is made at once; its detail comes later and keeps the action's
  // message.
  function chooseNeighbour(next) {
    if (!next || $("status").textContent.indexOf("Saved, but") === 0) return;
    if (PageList.indexOfWork(next) < 0 || state.selection.size) return;
    PageSelection.selectWork(next, focusInListOrLost(), false, true);
  }

  // After an undo, the works put back are chosen again, as before the
  // Delete.
  function chooseAgain(ids) {
    if ($("status").textContent.indexOf("Saved, but") === 0) return;
    var shown = ids.filter(function (id) { return PageList.indexOfWork(id) >= 0; });
    if (!shown.length) return;
    var focus = focusInListOrLost();
    if (shown.length === 1) {
      PageSelection.selectWork(shown[0], focus, false, true);
      return;
    }
    PageSelection.chooseSelection(shown, false);
    if (focus) PageList.reveal(shown[0], true);
  }

  async function moveToTrash(ids) {
    if (!ids || !ids.length || state.busy) return false;
    ids = ids.slice();
    var next = PageList.neighbourOf(ids);
    var saved = await write(function () { return invoke("set_trashed_many", { ids: ids, trashed: true }); });
    if (saved) {
      chooseNeighbour(next);
      var message = count(ids.length, "Moved to Trash", "Moved {n} to Trash");
      sayAfterWrite(saved, message);
      PageDialogs.toast(message, "Undo", function () { return restoreWorks(ids, true); }, function () {
        // The toast goes once none of its works is in the Trash any more.
        return ids.some(function (id) { return isTrashed(workById(id)); });
      });
    }
    return saved;
  }

  async function restoreWorks(ids, undo) {
    if (!ids || !ids.length || state.busy) return false;
    ids = ids.slice();
    var next = undo ? null : PageList.neighbourOf(ids);
    var saved = await write(function () { return invoke("set_trashed_many", { ids: ids, trashed: false }); });
    if (saved) {
      if (undo) chooseAgain(ids);
      else chooseNeighbour(next);
    }
    sayAfterWrite(saved, undo ? count(ids.length, "Put back from the Trash.", "Put {n} back from the Trash.")
                              : count(ids.length, "Restored.", "Restored {n} references."));
    return saved;
  }

  async function purgeWorks(ids) {
    if (!ids || !ids.length || state.busy) return false;
    ids = ids.slice();
    var n = ids.length;
    var yes = await PageDialogs.confirmDanger(count(n, "Delete this reference permanently?",
                                                    "Delete {n} references permanently?"),
                                              n === 1 ? "It is removed from the library. This cannot be undone."
                                          : "They are removed from the library. This cannot be undone.",
                                  count(n, "Delete permanently", "Delete {n} permanently"));
    if (!yes) return false;
    var next = PageList.neighbourOf(ids);
    var saved = await write(function () { return invoke("purge_works", { ids: ids }); });
    if (saved) chooseNeighbour(next);
    sayAfterWrite(saved, count(n, "Deleted permanently.", "Deleted {n} references permanently."));
    return saved;
  }

  async function emptyTrash() {
    var n = state.trash.length;
    if (!n || state.busy) return false;
    var yes = await PageDialogs.confirmDanger("Empty the Trash?",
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
    var ids = PageList.visibleChosen();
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

  window.PageTrash = Object.freeze({
    moveToTrash: moveToTrash,
    restoreWorks: restoreWorks,
    purgeWorks: purgeWorks,
    emptyTrash: emptyTrash,
    onDeleteKey: onDeleteKey,
  });
})();
