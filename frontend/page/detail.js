// PageDetail: the reference detail pane: the work's face and fields, its
// record tabs, its note (drafts kept per library and work, saved when the
// editor loses the focus) and its attached files.
(function () {
  "use strict";

  var $ = PageCore.$, state = PageCore.state, icon = PageCore.icon, invoke = PageCore.invoke, say = PageCore.say,
      liveButton = PageCore.liveButton, unavailable = PageCore.unavailable, workById = PageCore.workById,
      isTrashed = PageCore.isTrashed, closeDialog = PageCore.closeDialog, setBusy = PageCore.setBusy,
      write = PageCore.write, refresh = PageCore.refresh, sayAfterWrite = PageCore.sayAfterWrite;
  var errorText = PageTexts.errorText, kindLabel = PageTexts.kindLabel, text = PageTexts.text,
      linkAddress = PageTexts.linkAddress, publicationLine = PageTexts.publicationLine, PDF = PageTexts.PDF,
      fileName = PageTexts.fileName, fileType = PageTexts.fileType, fileSize = PageTexts.fileSize;

  // ---- Detail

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
    affiliations.className = "detail-affiliations";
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
    return isTrashed(draft) || (!!state.detail && state.detail.id === draft.id && !!state.detail.trashed);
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

  // The attachment list of the detail pane.
  var files = { id: null, items: [], note: "", detaching: null };

  // Another library: its files are read afresh.
  function forgetFiles() {
    files = { id: null, items: [], note: "", detaching: null };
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
      if (state.detail) PageDialogs.openFiling(state.detail.id);
    });
    ["manage-tags", "manage-tags-panel", "add-tag"].forEach(function (id) {
      $(id).addEventListener("click", function () {
        if (state.detail) PageDialogs.openFiling(state.detail.id, "tag");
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

  window.PageDetail = Object.freeze({
    forgetFiles: forgetFiles,
    drawFilingState: drawFilingState,
    drawDetail: drawDetail,
    switchPanel: switchPanel,
    flushNotes: flushNotes,
    noteStatus: noteStatus,
    loadAttachments: loadAttachments,
    drawAttachments: drawAttachments,
    attachFile: attachFile,
    setUpDetail: setUpDetail,
    openFirstAttachment: openFirstAttachment,
  });
})();
