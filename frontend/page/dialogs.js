// PageDialogs: the page's dialogs: adding a reference, filing one work,
// collections and tags, asking first before a deletion, and the toast.
(function () {
  "use strict";

  var $ = PageCore.$, state = PageCore.state, invoke = PageCore.invoke, say = PageCore.say,
      workById = PageCore.workById, isTrashed = PageCore.isTrashed, openDialog = PageCore.openDialog,
      closeDialog = PageCore.closeDialog, setBusy = PageCore.setBusy, write = PageCore.write,
      busyReason = PageCore.busyReason, memberOf = PageCore.memberOf;
  var errorText = PageTexts.errorText, text = PageTexts.text;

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
      PageList.listsChanged();
      state.type = "all";
      PageList.drawTypes();
      state.query = "";
      $("filter").value = "";
      PageSelection.enterView("all");
      closeDialog("create-dialog");
      var reading = PageSelection.selectWork(row.id, true);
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
    var saved = isTrashed(work) ? await PageTrash.restoreWorks([work.id], false)
                                : await PageTrash.moveToTrash([work.id]);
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
      if (state.view === view) PageSelection.enterView("all");
    });
  }

  function setCollectionColour(collection, value) {
    return write(function () {
      return invoke("set_collection_color", { collection: collection.id, color: value || null });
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

  var shownToast = { element: null, timer: null, holds: null };

  function dropToast() {
    if (shownToast.timer !== null) clearTimeout(shownToast.timer);
    if (shownToast.element) shownToast.element.remove();
    shownToast = { element: null, timer: null, holds: null };
  }

  // After the lists were read again: a toast whose question no longer
  // holds (its works restored some other way) goes.
  function checkToast() {
    if (shownToast.holds && !shownToast.holds()) dropToast();
  }

  function toast(message, actionLabel, action, holds) {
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
    var shown = { element: element, timer: null, holds: typeof holds === "function" ? holds : null };
    shown.timer = setTimeout(function () {
      if (shownToast === shown) dropToast();
    }, 8000);
    shownToast = shown;
  }

  window.PageDialogs = Object.freeze({
    setUpCreate: setUpCreate,
    openFiling: openFiling,
    drawFiling: drawFiling,
    openEdit: openEdit,
    removeCollection: removeCollection,
    setCollectionColour: setCollectionColour,
    setUpFiling: setUpFiling,
    answerConfirm: answerConfirm,
    confirmDanger: confirmDanger,
    toast: toast,
    checkToast: checkToast,
  });
})();
