// The bridge between the C++ processor layer (csl_engine.cpp) and citeproc-js.
// Evaluated once per JavaScript context after citeproc_commonjs.js, with the
// processor bound to the global CSL. The benchmark loads the same file under
// node, so it must stay plain JavaScript with no host objects.
//
// The C++ side owns the data: it reads and cleans the items, swaps the
// escaped entities for placeholders, and splits the tagged bibliography
// entries. This file only drives the engine and tags what C++ cannot see.
var scrivelaCsl = (function (CSL) {
  "use strict";

  // Noncharacters the C++ side reserves for these marks; data never holds them.
  var ENTRY_OPEN = "\uFDD0";
  var ENTRY_CLOSE = "\uFDD1";
  var MARGIN_OPEN = "\uFDD2";
  var MARGIN_CLOSE = "\uFDD3";

  function copy(format) {
    var out = {};
    for (var key in format) {
      out[key] = format[key];
    }
    return out;
  }

  // The data arrives escaped (or is plain text), so the formats copy text as
  // given. Each bibliography entry is tagged with its item so that C++ never
  // trusts entry_ids, which drift when an entry renders empty, and the left
  // margin is marked so that C++ can split off the first field. Blocks and
  // indents become a space where the stock writers start a new line.
  function entry(state, str) {
    var id = this.system_id || this.item_id;
    if (id === undefined || id === null) {
      return str;
    }
    return ENTRY_OPEN + id + ENTRY_CLOSE + str;
  }
  function leftMargin(state, str) {
    return MARGIN_OPEN + str + MARGIN_CLOSE;
  }
  function identity(text) {
    return text ? text : "";
  }
  function keep(state, str) {
    return str;
  }
  function spaced(state, str) {
    return " " + str;
  }
  function register(name, base) {
    var format = copy(base);
    format.text_escape = identity;
    format.bibstart = "";
    format.bibend = "";
    format["@bibliography/entry"] = entry;
    format["@display/left-margin"] = leftMargin;
    format["@display/right-inline"] = keep;
    format["@display/block"] = spaced;
    format["@display/indent"] = spaced;
    CSL.Output.Formats[name] = format;
  }
  register("scrivela_html", CSL.Output.Formats.html);
  register("scrivela_text", CSL.Output.Formats.text);

  // citeproc-js maps case through toLocaleLowerCase/UpperCase with its
  // language list on almost every word, which is slow. Case mapping follows
  // the first language only, and only these map differently from the default
  // (Greek in upper case alone), so every other language maps case the plain way.
  function plainCase(langs, special) {
    if (!langs || !langs.length) {
      return true;
    }
    var language = String(langs[0]).toLowerCase().split(/[-_]/)[0];
    return special.indexOf(language) === -1;
  }
  var localeLower = CSL.toLocaleLowerCase;
  var localeUpper = CSL.toLocaleUpperCase;
  CSL.toLocaleLowerCase = function (str) {
    return plainCase(this.tmp.lang_array, ["az", "lt", "tr"]) ? str.toLowerCase() : localeLower.call(this, str);
  };
  CSL.toLocaleUpperCase = function (str) {
    return plainCase(this.tmp.lang_array, ["az", "el", "lt", "tr"]) ? str.toUpperCase() : localeUpper.call(this, str);
  };

  // Parsed once, kept as JSON text: citeproc-js fills defaults into the
  // objects it is given, so each engine gets a copy of its own.
  var styles = {};
  var localeXml = {};
  var localeParsed = {};

  function retrieveLocale(lang) {
    if (!Object.prototype.hasOwnProperty.call(localeXml, lang)) {
      lang = "en-US";
    }
    if (!localeParsed[lang]) {
      localeParsed[lang] = JSON.stringify(CSL.parseXml(localeXml[lang]));
    }
    return JSON.parse(localeParsed[lang]);
  }

  // Items of the call in progress; the engines read them through this.
  var current = {};
  var sys = {
    retrieveItem: function (id) {
      return current[id];
    },
    retrieveLocale: retrieveLocale
  };

  // One engine per style, built once: building one costs more than a small
  // render. Between calls citeproc-js's own reset empties its registry,
  // citations and disambiguation, so a call sees nothing of the one before.
  var engines = {};
  function engineFor(styleKey) {
    var engine = engines[styleKey];
    if (engine) {
      engine.restoreProcessorState([]);
      return engine;
    }
    engine = new CSL.Engine(sys, JSON.parse(styles[styleKey]));
    var ext = engine.opt.development_extensions;
    ext.field_hack = false;
    ext.allow_field_hack_date_override = false;
    ext.locator_label_parse = false;
    ext.locator_date_and_revision = false;
    ext.wrap_url_and_doi = false;
    // settleDocument swaps this for a while; an own property from the start
    // keeps the engine's shape the same throughout (deleting one would not).
    engine.process_CitationCluster = CSL.Engine.prototype.process_CitationCluster;
    engines[styleKey] = engine;
    return engine;
  }

  // requests: [{cites: [{item, locator?, label?}], note}], items: item objects
  // whose ids are their positions. Answers JSON: the citations in request
  // order and the bibliography strings, or false when the style has none.
  function render(styleKey, itemsJson, requestsJson, format) {
    var list = JSON.parse(itemsJson);
    var requests = JSON.parse(requestsJson);
    var engine = engineFor(styleKey);
    current = {};
    for (var i = 0; i < list.length; i += 1) {
      current[list[i].id] = list[i];
    }
    var mode = format === "html" ? "scrivela_html" : "scrivela_text";
    engine.setOutputFormat(mode);
    var citations = [];
    for (var k = 0; k < requests.length; k += 1) {
      var cites = [];
      var asked = requests[k].cites;
      for (var j = 0; j < asked.length; j += 1) {
        var cite = { id: asked[j].item };
        if (asked[j].locator !== undefined) {
          cite.locator = asked[j].locator;
          cite.label = asked[j].label;
        }
        cites.push(cite);
      }
      citations.push({
        citationID: "c" + k,
        citationItems: cites,
        properties: { noteIndex: requests[k].note }
      });
    }
    var rendered = engine.rebuildProcessorState(citations, mode, []);
    var texts = [];
    for (var r = 0; r < rendered.length; r += 1) {
      texts.push(rendered[r] ? rendered[r][2] : "");
    }
    var bib = engine.makeBibliography();
    var answer = { citations: texts, bibliography: false, entryIds: [] };
    if (bib) {
      answer.bibliography = bib[1];
      answer.entryIds = bib[0].entry_ids.map(function (ids) {
        return String(ids[0]);
      });
    }
    return JSON.stringify(answer);
  }

  function itemsById(list) {
    var byId = {};
    for (var i = 0; i < list.length; i += 1) {
      byId[list[i].id] = list[i];
    }
    return byId;
  }

  function bibliographyAnswer(engine) {
    var bib = engine.makeBibliography();
    if (!bib) {
      return { entries: false, entryIds: [] };
    }
    return {
      entries: bib[1],
      entryIds: bib[0].entry_ids.map(function (ids) {
        return String(ids[0]);
      })
    };
  }

  // A request list the cluster call can serve: each request cites one work,
  // and no work twice, so every cite stands in first position.
  function singleCites(requests) {
    var seen = {};
    for (var k = 0; k < requests.length; k += 1) {
      var cites = requests[k].cites;
      if (cites.length !== 1 || seen[cites[0].item]) {
        return false;
      }
      seen[cites[0].item] = true;
    }
    return true;
  }

  function clusterCite(asked, html) {
    var cite = { id: asked.item, position: 0 };
    if (asked.locator !== undefined) {
      cite.locator = html ? asked.locatorHtml : asked.locator;
      cite.label = asked.label;
    }
    return cite;
  }

  function clusters(engine, requests, html, from, to) {
    var texts = [];
    for (var k = from; k < to; k += 1) {
      engine.tmp.citation_note_index = requests[k].note;
      texts.push(engine.makeCitationCluster([clusterCite(requests[k].cites[0], html)]) || "");
    }
    return texts;
  }

  // The order citeproc-js gives the cites of the citation it is processing,
  // before (by its keys) and after (by citation number) it places them.
  function sortCites(engine, citation, numbered) {
    var sortedItems = citation.sortedItems;
    if (sortedItems.length < 2 || engine.citation_sort.tokens.length === 0) {
      return;
    }
    if (engine.opt.citation_number_sort ? !numbered : numbered) {
      return;
    }
    var i;
    for (i = 0; i < sortedItems.length; i += 1) {
      sortedItems[i][1].sortkeys = CSL.getSortKeys.call(engine, sortedItems[i][0], "citation_sort");
    }
    if (!numbered && engine.opt.grouped_sort && !citation.properties.unsorted) {
      for (i = 0; i < sortedItems.length; i += 1) {
        var sortkeys = sortedItems[i][1].sortkeys;
        engine.tmp.authorstring_request = true;
        CSL.getAmbiguousCite.call(engine, sortedItems[i][0], engine.registry.registry[sortedItems[i][0].id].disambig);
        var authorstring = engine.registry.authorstrings[sortedItems[i][0].id];
        engine.tmp.authorstring_request = false;
        sortedItems[i][1].sortkeys = [authorstring].concat(sortkeys);
      }
      sortedItems.sort(engine.citation.srt.compareCompositeKeys);
      var lastauthor = false;
      var thiskey = false;
      var thisauthor = false;
      for (i = 0; i < sortedItems.length; i += 1) {
        if (sortedItems[i][1].sortkeys[0] !== lastauthor) {
          thisauthor = sortedItems[i][1].sortkeys[0];
          thiskey = sortedItems[i][1].sortkeys[1];
        }
        sortedItems[i][1].sortkeys[0] = "" + thiskey + i;
        lastauthor = thisauthor;
      }
    }
    if (!citation.properties.unsorted) {
      sortedItems.sort(engine.citation.srt.compareCompositeKeys);
    }
  }

  // The citations of a document as rebuildProcessorState leaves them, in
  // one pass instead of its one processing per citation, each of which walks
  // every citation before it. Every citation is read and ordered as its own
  // processing would, one processing of the first against all the others
  // sets positions, note numbers and disambiguation for the whole document,
  // and each citation is then written once, in document order, from that
  // final state. Answers the texts in document order, or none unless `write`.
  function writeNothing() {
    return "";
  }
  function settleDocument(engine, citations, write) {
    var seen = {};
    var ids = [];
    var k;
    var i;
    for (k = 0; k < citations.length; k += 1) {
      var cites = citations[k].citationItems;
      for (i = 0; i < cites.length; i += 1) {
        var itemId = "" + cites[i].id;
        if (!seen[itemId]) {
          seen[itemId] = true;
          ids.push(itemId);
        }
      }
    }
    engine.updateItems(ids);
    engine.setOutputFormat("scrivela_text");
    var others = [];
    for (k = 0; k < citations.length; k += 1) {
      var citation = citations[k];
      engine.tmp.loadedItemIDs = {};
      var sortedItems = [];
      for (i = 0; i < citation.citationItems.length; i += 1) {
        var item = copy(citation.citationItems[i]);
        var Item = engine.retrieveItem("" + item.id);
        if (Item.id) {
          engine.transform.loadAbbreviation("default", "hereinafter", Item.id, Item.language);
        }
        item = CSL.parseLocator.call(engine, item);
        if (engine.opt.development_extensions.consolidate_legal_items) {
          engine.remapSectionVariable([[Item, item]]);
        }
        sortedItems.push([Item, item]);
        citation.citationItems[i].item = Item;
      }
      citation.sortedItems = sortedItems;
      engine.setCitationId(citation);
      sortCites(engine, citation, false);
      sortCites(engine, citation, true);
      if (k > 0) {
        others.push([citation.citationID, citation.properties.noteIndex]);
      }
    }
    // The processing writes the citations whose positions it set; that text
    // is not kept, so it is not written at all.
    engine.tmp.taintedItemIDs = {};
    engine.process_CitationCluster = writeNothing;
    try {
      engine.processCitationCluster(citations[0], [], others, CSL.ASSUME_ALL_ITEMS_REGISTERED);
    } finally {
      engine.process_CitationCluster = CSL.Engine.prototype.process_CitationCluster;
    }
    var regrouped = engine.opt.grouped_sort && engine.opt.update_mode === CSL.POSITION;
    var texts = [];
    for (k = 0; k < citations.length; k += 1) {
      var one = engine.registry.citationreg.citationByIndex[k];
      if (k > 0 && regrouped) {
        // The processing reordered what it set positions for by the plain
        // keys alone, where the first processing of each grouped them.
        sortCites(engine, one, false);
      }
      if (!write) {
        continue;
      }
      engine.tmp.citation_pos = one.properties.index;
      engine.tmp.citation_note_index = one.properties.noteIndex;
      engine.tmp.citation_id = "" + one.citationID;
      engine.tmp.citation_errors = [];
      texts.push(engine.process_CitationCluster(one.sortedItems, one) || "");
    }
    engine.updateUncitedItems([]);
    return texts;
  }

  // One processor run serving both outputs. The raw items fill the registry,
  // so sorting, disambiguation, year suffixes and positions all come from
  // the data as the user wrote it; then each registered item takes its
  // escaped data in place and the HTML is written from that same registry.
  // rawJson and htmlJson list the same ids in the same order; locators come
  // in both forms. Answers JSON: the plain citations and bibliography, and
  // the HTML bibliography (and citations when asked). `part` "text" or
  // "html" leaves the other output out, so that two engines can share the
  // work; each half sets up the same registry first. Where citations stand
  // alone and no HTML citations are asked, the plain citations are shared
  // too: the "text" half writes the first half of them, and the "html" half
  // the rest (as citationsRest) before it turns to the escaped data.
  function renderBoth(styleKey, rawJson, htmlJson, requestsJson, htmlCitations, part) {
    var text = part !== "html";
    var html = part !== "text";
    var shared = part !== undefined && !htmlCitations;
    var raw = JSON.parse(rawJson);
    var requests = JSON.parse(requestsJson);
    var engine = engineFor(styleKey);
    current = itemsById(raw);
    var single = singleCites(requests);
    var answer = {};
    var citations = [];
    if (single) {
      // Registering once and asking cluster by cluster spares the rebuild's
      // walk over every earlier citation for each citation.
      engine.updateItems(requests.map(function (request) {
        return request.cites[0].item;
      }));
      engine.setOutputFormat("scrivela_text");
      var half = shared ? Math.ceil(requests.length / 2) : requests.length;
      if (text) {
        answer.citations = clusters(engine, requests, false, 0, half);
      } else if (shared) {
        answer.citationsRest = clusters(engine, requests, false, half, requests.length);
      }
    } else {
      for (var k = 0; k < requests.length; k += 1) {
        var cites = [];
        var asked = requests[k].cites;
        for (var j = 0; j < asked.length; j += 1) {
          var cite = { id: asked[j].item };
          if (asked[j].locator !== undefined) {
            cite.locator = asked[j].locator;
            cite.label = asked[j].label;
            // Carried along for the HTML; citeproc-js copies cites whole.
            cite.locatorHtml = asked[j].locatorHtml;
          }
          cites.push(cite);
        }
        citations.push({
          citationID: "c" + k,
          citationItems: cites,
          properties: { noteIndex: requests[k].note }
        });
      }
      var texts = settleDocument(engine, citations, text);
      if (text) {
        answer.citations = texts;
      }
      engine.setOutputFormat("scrivela_text");
    }
    if (text) {
      answer.bibliography = bibliographyAnswer(engine);
    }
    if (!html) {
      return JSON.stringify(answer);
    }

    current = itemsById(JSON.parse(htmlJson));
    for (var id in engine.registry.refhash) {
      if (Object.prototype.hasOwnProperty.call(current, id)) {
        delete engine.tmp.loadedItemIDs[id];
        engine.retrieveItem(id);
      }
    }
    engine.setOutputFormat("scrivela_html");
    if (htmlCitations) {
      if (single) {
        answer.citationsHtml = clusters(engine, requests, true, 0, requests.length);
      } else {
        answer.citationsHtml = [];
        var byIndex = engine.registry.citationreg.citationByIndex;
        for (var c = 0; c < byIndex.length; c += 1) {
          var citation = byIndex[c];
          for (var s = 0; s < citation.sortedItems.length; s += 1) {
            var item = citation.sortedItems[s][1];
            if (item.locatorHtml !== undefined) {
              item.locator = item.locatorHtml;
            }
          }
          engine.tmp.citation_pos = citation.properties.index;
          engine.tmp.citation_note_index = citation.properties.noteIndex;
          engine.tmp.citation_id = citation.citationID;
          answer.citationsHtml.push(engine.process_CitationCluster(citation.sortedItems, citation) || "");
        }
      }
    }
    answer.bibliographyHtml = bibliographyAnswer(engine);
    return JSON.stringify(answer);
  }

  // Builds the style's engine and runs renders of a small made-up library
  // through it, both ways a request can take, often enough that the code a
  // real document keeps busy is compiled by its first request. Leaves nothing
  // behind: every render starts with the engine's reset.
  var SAMPLE_TYPES = ["article-journal", "book", "chapter", "paper-conference", "report", "thesis"];
  var SAMPLE_NAMES = ["Sample", "Other", "Editor", "Smith", "Okafor", "Lindqvist", "Moreau"];
  function sampleWork(i) {
    var type = SAMPLE_TYPES[i % SAMPLE_TYPES.length];
    var work = {
      id: String(i),
      type: type,
      title: "A sample title " + i + ": with a subtitle",
      author: [{ family: SAMPLE_NAMES[i % 7], given: "Ann" }],
      issued: { "date-parts": [[2000 + (i % 4), 1 + (i % 12)]] },
      "container-title": "Journal " + (i % 3),
      volume: String(1 + i),
      issue: "2",
      page: "10-2" + (i % 10),
      publisher: "Press",
      "publisher-place": "Place",
      DOI: "10.1000/sample." + i
    };
    if (i % 3 === 0) {
      work.author.push({ family: SAMPLE_NAMES[(i + 3) % 7], given: "Bo" });
    }
    if (i % 4 === 1) {
      work.editor = [{ family: "Editor", given: "Cy" }];
    }
    return work;
  }
  var SAMPLE_WORKS = 24;
  var SAMPLE = JSON.stringify(
    Array.apply(null, Array(SAMPLE_WORKS)).map(function (_, i) {
      return sampleWork(i);
    })
  );
  var SAMPLE_SINGLE = JSON.stringify(
    Array.apply(null, Array(SAMPLE_WORKS)).map(function (_, i) {
      return { cites: [{ item: String(i) }], note: i + 1 };
    })
  );
  // Works cited again, some together and some at a page, as in a document.
  var SAMPLE_GROUPED = JSON.stringify(
    Array.apply(null, Array(2 * SAMPLE_WORKS)).map(function (_, k) {
      var cites = [{ item: String((k * 7) % SAMPLE_WORKS) }];
      if (k % 4 === 0) {
        cites.push({ item: String((k * 5 + 1) % SAMPLE_WORKS) });
      }
      if (k % 3 === 0) {
        cites[0].locator = String(k + 1);
        cites[0].label = "page";
        cites[0].locatorHtml = String(k + 1);
      }
      return { cites: cites, note: k + 1 };
    })
  );
  var SAMPLE_FEW = 3;
  var FEW = JSON.stringify(JSON.parse(SAMPLE).slice(0, SAMPLE_FEW));
  var FEW_SINGLE = JSON.stringify(JSON.parse(SAMPLE_SINGLE).slice(0, SAMPLE_FEW));
  // One step of the warm-up, so that a render asked for meanwhile waits for
  // one step at most. Step 0 only builds the engine and renders a few works,
  // which is what a first request needs most; steps 1 to 6 compile the rest.
  function warm(styleKey, step) {
    var n = Number(step) || 0;
    if (n === 0) {
      renderBoth(styleKey, FEW, FEW, FEW_SINGLE, "1");
    } else if (n <= 6) {
      renderBoth(styleKey, SAMPLE, SAMPLE, n % 2 === 1 ? SAMPLE_SINGLE : SAMPLE_GROUPED, "1");
    }
    return "";
  }

  return {
    warm: warm,
    renderBoth: renderBoth,
    defineLocales: function (json) {
      localeXml = JSON.parse(json);
      localeParsed = {};
      engines = {};
    },
    hasStyle: function (key) {
      return Object.prototype.hasOwnProperty.call(styles, key);
    },
    defineStyle: function (key, xml) {
      styles[key] = JSON.stringify(CSL.parseXml(xml));
      delete engines[key];
    },
    render: render
  };
})(CSL);
