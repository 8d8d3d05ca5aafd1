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

  var KIND_LABELS = {
    "article-journal": "Journal Article",
    book: "Book",
    report: "Report",
    webpage: "Web Page",
    paper: "Paper",
    "paper-conference": "Conference Paper",
    thesis: "Thesis",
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
