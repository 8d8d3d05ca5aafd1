// PageCitations: copying citations and reference lists in the chosen style,
// importing BibTeX files and Zotero exports, and exporting BibTeX.
(function () {
  "use strict";

  var $ = PageCore.$, state = PageCore.state, readStorage = PageCore.readStorage,
      writeStorage = PageCore.writeStorage, invoke = PageCore.invoke, say = PageCore.say,
      isTrashed = PageCore.isTrashed, openDialog = PageCore.openDialog, closeDialog = PageCore.closeDialog,
      setBusy = PageCore.setBusy, refresh = PageCore.refresh;
  var errorText = PageTexts.errorText, count = PageTexts.count, textLines = PageTexts.textLines,
      citationText = PageTexts.citationText;

  var CSL_SITE = "https://citationstyles.org/";
  var styleLoads = 0;

  function chosenInTrash() {
    return PageList.selectedWorks().some(isTrashed);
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

  // The clipboard request is made within the user's click, before the
  // formatting answers: an engine grants clipboard writes only there. Its
  // formats are promises the answer settles.
  async function copyCitation(inText) {
    if (state.busy) return;
    var ids = inText ? (state.selected && state.selection.size === 1 ? [state.selected] : []) : PageList.visibleChosen();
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
    var ids = PageList.visibleChosen();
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
      if (state.busy || PageList.visibleChosen().length === 0 || chosenInTrash()) return;
      showDialog("export-menu");
    });
    $("export-menu-close").addEventListener("click", function () { closeDialog("export-menu"); });
    $("export-bibtex").addEventListener("click", exportBibtex);
    $("bulk-export").addEventListener("click", exportBibtex);
    $("export-result-close").addEventListener("click", function () { closeDialog("export-result"); });
    $("zotero-result-close").addEventListener("click", function () { closeDialog("zotero-result"); });
  }

  function drawCitations() {
    var chosen = PageList.selectedWorks().length;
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

  window.PageCitations = Object.freeze({
    copyCitation: copyCitation,
    openImportMenu: openImportMenu,
    setUpCitations: setUpCitations,
    setUpExport: setUpExport,
    drawCitations: drawCitations,
  });
})();
