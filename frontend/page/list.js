// PageList: the reference list: views, type filter, sort, search, the list
// and grid layouts, and the sidebar's collections and tags. Only the rows in
// and near the view are in the document; the sorted order is kept until the
// rows, view, type or sort change.
(function () {
  "use strict";

  var $ = PageCore.$, state = PageCore.state, icon = PageCore.icon, readStorage = PageCore.readStorage,
      writeStorage = PageCore.writeStorage, invoke = PageCore.invoke, liveButton = PageCore.liveButton,
      isTrashed = PageCore.isTrashed, closeDialog = PageCore.closeDialog, anyDialogOpen = PageCore.anyDialogOpen,
      focusKeyOf = PageCore.focusKeyOf, focusByKey = PageCore.focusByKey, write = PageCore.write;
  var count = PageTexts.count, kindLabel = PageTexts.kindLabel, text = PageTexts.text,
      newestFirst = PageTexts.newestFirst, plainKey = PageTexts.plainKey, sortField = PageTexts.sortField;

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
  // lower-cased search texts (made once per row: a row read again unchanged
  // is the same frozen object), the view's rows in order (until rows, view,
  // type or sort change), and the search's result.
  var rowsVersion = 0;
  var searchTexts = new WeakMap();
  var ordered = { key: null, rows: [] };
  var searched = { key: null, query: "", rows: [] };

  function listsChanged() {
    rowsVersion++;
  }

  // A row's lower-cased title, author and year, made at the first search
  // that meets the row.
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

  // Each row's plain sort keys by field, made at the first sort that meets
  // the row.
  var sortKeys = new WeakMap();

  function sortKeyOf(work, field) {
    var keys = sortKeys.get(work);
    if (!keys) {
      keys = {};
      sortKeys.set(work, keys);
    }
    if (!Object.prototype.hasOwnProperty.call(keys, field)) keys[field] = plainKey(text(work[field]));
    return keys[field];
  }

  // The order last found for each recent shape (view, type and sort), with
  // the rows it was found for. Rows read again mostly come back as they were,
  // the very same objects: when every row keeps its place, its filter result
  // and its sort value, the order stands, and switching between views does
  // not sort again.
  var orders = new Map();
  var ORDERS_KEPT = 8;

  function orderStands(previous, base, view, type, field) {
    var before = previous.base;
    if (before.length !== base.length) return false;
    for (var i = 0; i < base.length; i++) {
      var now = base[i], then = before[i];
      if (now === then) continue;
      if (now.id !== then.id) return false;
      if ((inView(now, view) && ofType(now, type)) !== (inView(then, view) && ofType(then, type))) return false;
      if (field && text(now[field]) !== text(then[field])) return false;
    }
    return true;
  }

  function orderedWorks() {
    var view = state.view, type = state.type, sort = state.sort;
    var shape = [view, type, sort.field, sort.direction].join("\u0000");
    var key = rowsVersion + "\u0000" + shape;
    if (ordered.key === key) return ordered.rows;
    var rows = [];
    if (view !== "duplicates") {
      var base = view === "trash" ? state.trash : state.works;
      var field = sortField(view, sort);
      var previous = orders.get(shape);
      var indices;
      if (previous && orderStands(previous, base, view, type, field)) {
        indices = previous.indices;
      } else {
        indices = [];
        for (var i = 0; i < base.length; i++) if (inView(base[i], view) && ofType(base[i], type)) indices.push(i);
        if (field) {
          var position = new Map(indices.map(function (at) { return [base[at], at]; }));
          indices = sorted(indices.map(function (at) { return base[at]; }), view, sort)
            .map(function (work) { return position.get(work); });
        }
      }
      orders.delete(shape);
      orders.set(shape, { base: base, indices: indices });
      if (orders.size > ORDERS_KEPT) orders.delete(orders.keys().next().value);
      rows = indices.map(function (at) { return base[at]; });
    }
    ordered = { key: key, rows: rows };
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

  // The first works of a library being opened, shown until all are read
  // where they are the view's first rows whatever the others are: All Items
  // in library order, with no type or search.
  function showFirstWorks(rows) {
    if (state.opening !== "opening" || state.view !== "all" || state.type !== "all" || state.query.trim() ||
        state.sort.field !== "library")
      return;
    state.works = rows;
    listsChanged();
    drawWorks();
  }

  // The chosen rows in the view's order, kept while the rows and the
  // choice stay (a choice is always a new set): drawing a choice asks for
  // them several times.
  var chosen = { rows: null, selection: null, works: [] };

  function selectedWorks() {
    if (!state.selection.size) return [];
    var rows = visibleWorks();
    if (chosen.rows !== rows || chosen.selection !== state.selection) {
      var selection = state.selection;
      chosen = { rows: rows, selection: selection, works: rows.filter(function (work) { return selection.has(work.id); }) };
    }
    return chosen.works.slice();
  }

  function visibleChosen() {
    return selectedWorks().map(function (work) { return work.id; });
  }

  // The row to choose once these leave the view: the first one after the
  // last of them, else the nearest one before it; null when none stays.
  function neighbourOf(ids) {
    var gone = new Set(ids);
    var rows = visibleWorks();
    var last = -1;
    rows.forEach(function (work, i) { if (gone.has(work.id)) last = i; });
    if (last < 0) return null;
    for (var after = last + 1; after < rows.length; after++) if (!gone.has(rows[after].id)) return rows[after].id;
    for (var before = last - 1; before >= 0; before--) if (!gone.has(rows[before].id)) return rows[before].id;
    return null;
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
    var stop = tabStopIn(rows, range);
    for (var i = range.first; i <= range.last; i++) parts.appendChild(buildRow(rows[i], i, rows[i].id === stop));
    if (!g.grid && linesAfter > 0) parts.appendChild(spacer(linesAfter * g.stride));
    body.replaceChildren(parts);
    if (state.layout !== "grid" && !drawn.rowHeight && measure()) return drawRows(true, at);
    if (focusKey) focusByKey(focusKey, true);
  }

  // The list is one stop of the Tab order: the chosen row, else the row
  // last focused, else the first in view, whichever of them is drawn.
  var lastFocused = null;

  function tabStopIn(rows, range) {
    var drawnIds = new Set();
    for (var i = range.first; i <= range.last; i++) drawnIds.add(rows[i].id);
    if (state.selected && drawnIds.has(state.selected)) return state.selected;
    if (lastFocused && drawnIds.has(lastFocused)) return lastFocused;
    if (range.last < range.first) return null;
    var g = range.g;
    var top = scroller().scrollTop - (drawn.header || 36) - (g.grid ? gridGap() : 0);
    var inView = Math.max(0, Math.ceil(top / g.stride)) * g.per;
    return rows[Math.min(range.last, Math.max(range.first, inView))].id;
  }

  function noteFocus(event) {
    var row = event.target instanceof Element ? event.target.closest(".work") : null;
    if (!row) return;
    lastFocused = row.getAttribute("data-id");
    $("works").querySelectorAll(".work").forEach(function (other) { other.tabIndex = other === row ? 0 : -1; });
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

  function buildRow(work, index, tabStop) {
    var chosen = state.selection.has(work.id);
    var trashed = isTrashed(work);
    var title = text(work.title);
    var named = title || "reference";
    var grid = state.layout === "grid";
    var row = document.createElement("tr");
    row.className = "work" + (chosen ? " is-active" : "");
    row.setAttribute("data-id", work.id);
    row.setAttribute("data-focus", work.id + ":row");
    row.tabIndex = tabStop ? 0 : -1;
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
      PageSelection.chooseSelection(Array.from(ids), false).then(function () { focusByKey(work.id + ":select"); });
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

    var more = liveButton("more", "Actions for " + named, function () { PageDialogs.openFiling(work.id); },
                          "icon-button more-button", false);
    more.setAttribute("data-focus", work.id + ":more");
    // The row's controls are reached from the row by keys, not by Tab.
    [box, pill, star, more].forEach(function (control) {
      control.tabIndex = -1;
      control.classList.add("row-control");
    });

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
    if (state.opening === "opening") return "Opening the library\u2026";
    if (state.opening === "failed") return state.problem;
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
    // Counts only of a library that was read.
    var read = state.opening === "read";
    $("all-count").hidden = !read;
    $("tab-count").hidden = !read;
    $("all-count").textContent = String(state.works.length);
    $("tab-count").textContent = String(rows.length);
    // The duplicates view counts its pairs there itself.
    if (state.view !== "duplicates") {
      $("item-count").textContent = read ? count(rows.length, "1 item", "{n} items")
                                  : state.opening === "opening" ? "Opening\u2026" : "No items read";
    }
    document.querySelector(".records").setAttribute("aria-busy", String(state.opening === "opening"));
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
    PageSelection.drawBulk();
    PageCitations.drawCitations();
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
    var index = indexOfWork(id);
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

  // ---- Type filter, sort and layout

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
        PageSelection.selectType("kind:" + kind);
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

  function onSearchKey(event) {
    if (!(event.ctrlKey || event.metaKey) || event.altKey || String(event.key).toLowerCase() !== "k") return;
    if (anyDialogOpen()) return;
    event.preventDefault();
    $("filter").focus();
    $("filter").select();
  }

  // What the sidebar's entries were drawn from: redrawn only when a
  // collection's row or the chosen collection changed. The write buttons
  // follow the busy state by themselves.
  var drawnCollections = { rows: null, view: null };

  function drawCollections() {
    var chosen = state.view.indexOf("collection:") === 0 ? state.view : null;
    var before = drawnCollections.rows;
    if (before && before.length === state.collections.length && drawnCollections.view === chosen &&
        state.collections.every(function (collection, i) { return collection === before[i]; }))
      return;
    drawnCollections = { rows: state.collections, view: chosen };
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
      button.addEventListener("click", function () { PageSelection.selectView(view); });
      var edit = liveButton("more", "Edit " + (tag ? "tag: " : "collection: ") + name,
                            function () { PageDialogs.openEdit(collection); }, "icon-button collection-edit");
      edit.setAttribute("data-edit-collection", collection.id);
      entry.append(button, edit);
      (tag ? lists.tag : lists.collection).appendChild(entry);
    });
    $("no-collections").hidden = seen.collection;
    $("no-tags").hidden = seen.tag;
  }

  // ---- The list's controls

  function setUpList() {
    $("works").addEventListener("click", PageSelection.onListClick);
    $("works").addEventListener("keydown", PageSelection.onListKey);
    $("works").addEventListener("focusin", noteFocus);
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
    $("filter").addEventListener("input", PageSelection.filterWorks);
    document.addEventListener("keydown", onSearchKey);
    Object.keys(VIEW_BUTTONS).forEach(function (view) {
      $(VIEW_BUTTONS[view]).addEventListener("click", function () { PageSelection.selectView(view); });
    });
    $("select-all").addEventListener("change", function () {
      PageSelection.chooseSelection($("select-all").checked ? visibleWorks().map(function (work) { return work.id; }) : [],
                                    false);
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
      tab.addEventListener("click", function () { PageSelection.selectType(tab.getAttribute("data-type")); });
    });
    $("type-more").addEventListener("click", openTypes);
    $("type-close").addEventListener("click", function () { closeDialog("type-dialog"); });
  }

  window.PageList = Object.freeze({
    listsChanged: listsChanged,
    showFirstWorks: showFirstWorks,
    visibleWorks: visibleWorks,
    selectedWorks: selectedWorks,
    visibleChosen: visibleChosen,
    neighbourOf: neighbourOf,
    indexOfWork: indexOfWork,
    scroller: scroller,
    drawnLineLength: drawnLineLength,
    drawWorks: drawWorks,
    reveal: reveal,
    drawTypes: drawTypes,
    drawCollections: drawCollections,
    setUpList: setUpList,
    setUpSort: setUpSort,
    setUpLayout: setUpLayout,
    setUpTypes: setUpTypes,
  });
})();
