// PageDuplicates: the Duplicates view: the pairs proposed, merging them or
// keeping them apart, and the merges a sync made, which can be split again.
(function () {
  "use strict";

  var $ = PageCore.$, state = PageCore.state, invoke = PageCore.invoke, say = PageCore.say,
      liveButton = PageCore.liveButton, write = PageCore.write;
  var errorText = PageTexts.errorText, count = PageTexts.count, kindLabel = PageTexts.kindLabel,
      describeEvidence = PageTexts.describeEvidence;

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
    // The type tabs, the sort and the layout are the list's: pairs have none.
    document.querySelector(".records-toolbar").hidden = showing;
    if (!showing) return;
    $("item-count").textContent = count(pairs.length, "1 pair", "{n} pairs");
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

  window.PageDuplicates = Object.freeze({
    duplicatesWanted: duplicatesWanted,
    forgetDuplicates: forgetDuplicates,
    loadDuplicates: loadDuplicates,
    drawDuplicates: drawDuplicates,
    setUpDuplicates: setUpDuplicates,
  });
})();
