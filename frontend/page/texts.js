// PageTexts: the library page's pure functions, the texts it shows and the
// keys it sorts by, made from their arguments alone: no document, no state.
(function () {
  "use strict";

  // ---- Plain texts

  function text(value) {
    return value === undefined || value === null ? "" : String(value);
  }

  function count(n, one, many) {
    return n === 1 ? one : many.replace("{n}", String(n));
  }

  // A rejection as the user reads it: the command's sentence, or the
  // message of an error raised here.
  function errorText(error) {
    if (error instanceof Error) return error.message;
    return String(error);
  }

  // Every kind a record may carry: the CSL types, which BibTeX entry types
  // and the add dialog map to, and the page's own "paper". A kind typed in by
  // hand under "Other" shows as typed.
  // A write that failed, naming the library's folder when the page knows it.
  function saveFailure(folder, error) {
    return (folder ? "Could not save to " + folder + ": " : "Could not save: ") + errorText(error);
  }

  var KIND_LABELS = {
    article: "Article",
    "article-journal": "Journal Article",
    "article-magazine": "Magazine Article",
    "article-newspaper": "Newspaper Article",
    bill: "Bill",
    book: "Book",
    broadcast: "Broadcast",
    chapter: "Book Chapter",
    classic: "Classic Work",
    collection: "Collection",
    dataset: "Dataset",
    document: "Document",
    entry: "Entry",
    "entry-dictionary": "Dictionary Entry",
    "entry-encyclopedia": "Encyclopedia Entry",
    event: "Event",
    figure: "Figure",
    graphic: "Graphic",
    hearing: "Hearing",
    interview: "Interview",
    legal_case: "Legal Case",
    legislation: "Legislation",
    manuscript: "Manuscript",
    map: "Map",
    motion_picture: "Film",
    musical_score: "Musical Score",
    pamphlet: "Pamphlet",
    paper: "Paper",
    "paper-conference": "Conference Paper",
    patent: "Patent",
    performance: "Performance",
    periodical: "Periodical",
    personal_communication: "Personal Communication",
    post: "Post",
    "post-weblog": "Blog Post",
    regulation: "Regulation",
    report: "Report",
    review: "Review",
    "review-book": "Book Review",
    software: "Software",
    song: "Song",
    speech: "Speech",
    standard: "Standard",
    thesis: "Thesis",
    treaty: "Treaty",
    webpage: "Web Page",
  };

  function kindLabel(kind) {
    if (!kind) return "Reference";
    return Object.prototype.hasOwnProperty.call(KIND_LABELS, kind) ? KIND_LABELS[kind] : kind;
  }

  // ---- Sort keys

  // Newest first by a stamp text; equal stamps keep the order received.
  function newestFirst(field) {
    return function (a, b) {
      var x = text(a[field]), y = text(b[field]);
      return x === y ? 0 : x < y ? 1 : -1;
    };
  }

  var PLAIN = /^[a-z0-9 ]*$/;

  // Most texts are plain words and numbers: for them a key compared by
  // code units orders as the collator does (case and accents ignored,
  // numbers by value), at a fraction of its cost. Other texts have no key
  // and go to the collator.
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

  // The field a sort reads from each row, when it reads one.
  function sortField(view, sort) {
    if (sort.field !== "library") return sort.field;
    return view === "recent" ? "added" : view === "recent-read" ? "read_at" : null;
  }

  // ---- Sync, duplicates and citations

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

  var EVIDENCE_NAMES = {
    doi: "DOI",
    arxiv: "arXiv id",
    isbn: "ISBN",
    "title-year-author": "title, year and first author",
    "title-author": "title and first author",
  };

  // The title rules, fullest first: a pair with the same title, year and
  // first author also has the same title and first author, and nearly the
  // same title, so only the fullest one that matched is named.
  var TITLE_KINDS = ["title-year-author", "title-author", "title-near"];

  function evidenceName(kind) {
    return Object.prototype.hasOwnProperty.call(EVIDENCE_NAMES, kind) ? EVIDENCE_NAMES[kind] : kind;
  }

  // One reason per rule that matched, each once (a pair may share several
  // keys of one kind): the identifiers in the order first seen, then the
  // fullest title rule.
  function describeEvidence(evidence, strong) {
    var kinds = [];
    (Array.isArray(evidence) ? evidence : []).forEach(function (kind) {
      kind = String(kind);
      if (kinds.indexOf(kind) < 0) kinds.push(kind);
    });
    var title = TITLE_KINDS.filter(function (kind) { return kinds.indexOf(kind) >= 0; })[0];
    var identifiers = kinds.filter(function (kind) { return TITLE_KINDS.indexOf(kind) < 0; }).map(evidenceName);
    var text = identifiers.length ? "Same " + identifiers.join(" and ") : "";
    if (title === "title-near" || (!title && !text)) {
      text = text ? text + ", and nearly the same title" : "Nearly the same title, same first author";
    } else if (title) {
      text = text ? text + ", and same " + evidenceName(title) : "Same " + evidenceName(title);
    }
    if (!strong) text += ". Check these two before merging.";
    return text;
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

  // ---- Reference detail and attachments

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

  function publicationLine(fields) {
    var volume = text(fields.volume);
    var issue = text(fields.issue);
    if (volume && issue) volume += "(" + issue + ")";
    return [text(fields.issued), volume, text(fields.page)].filter(Boolean).join(", ");
  }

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

  window.PageTexts = Object.freeze({
    text: text,
    count: count,
    errorText: errorText,
    saveFailure: saveFailure,
    kindLabel: kindLabel,
    newestFirst: newestFirst,
    plainKey: plainKey,
    sortField: sortField,
    describeSync: describeSync,
    describeEvidence: describeEvidence,
    textLines: textLines,
    citationText: citationText,
    linkAddress: linkAddress,
    publicationLine: publicationLine,
    PDF: PDF,
    fileName: fileName,
    fileType: fileType,
    fileSize: fileSize,
  });
})();
