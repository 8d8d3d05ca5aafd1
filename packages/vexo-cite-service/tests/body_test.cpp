// The strict reader of request bodies: each record's accepted forms and each
// refusal with its exact description and position.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <variant>
#include <vector>

#include "vexo_cite_service/body.hpp"

namespace {

using namespace vexo_cite_service;
using vexo_cite::Json;
using vexo_cite::document::Key;
using vexo_cite::style::Cited;

// One row of a table. The type of the second value alone decides what is expected: a row ending in
// `Ask{...}` fills the first alternative and must be read, while a row ending in a string literal
// fills the second and must be refused. T can't itself be std::string, because the variant would
// then hold the same type twice and std::holds_alternative would not compile.
template <class T>
struct Case {
  std::string body;
  std::variant<T, std::string> want;  // the record, or the refusal with its position
};

// Runs one reader over its table. T is deduced from the rows, so the table's element type must be
// the record that the reader returns. The function has to return void because the ASSERT macros
// leave it with a bare return.
template <class T, class Read>
void check_table(const std::vector<Case<T>>& cases, Read read) {
  for (const Case<T>& c : cases) {
    // Names the body in any failure of this pass, cut to its first 200 bytes. The cut matters for
    // the nesting rows: 6 bytes before the brackets, 2 * 126 brackets and 12 bytes after them make
    // 270.
    SCOPED_TRACE(c.body.size() > 200 ? c.body.substr(0, 200) + "..." : c.body);
    const auto got = read(c.body);
    if (std::holds_alternative<T>(c.want)) {
      // Fatal, because the next line reads through `*got`, which holds no record after a refusal.
      // It also ends the table, so later rows are not run; the refusal is printed to show why the
      // body was not accepted.
      ASSERT_TRUE(got.has_value()) << got.error();
      // Compares whole records with their own `==`. A mismatch is not fatal, so the remaining rows
      // still run, but it prints only that the comparison was false, not the two records.
      EXPECT_TRUE(*got == std::get<T>(c.want));
    } else {
      ASSERT_FALSE(got.has_value());
      // The whole text must match, position included, so a reader that finds the right fault one
      // byte later still fails.
      EXPECT_EQ(got.error(), std::get<std::string>(c.want));
    }
  }
}

// Arrays inside one another: depth 2 gives `[[]]`. The depth must not be negative, since it is
// converted to an unsigned length.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The smallest record, so its table also carries the JSON syntax cases that the other two tables
// mostly leave out. Columns count from 1 and lines restart them: in `{"ids":[],"ids":[]}` the
// second name ends at column 15, where the duplicate is refused, and an empty body stops at column
// 0 because nothing was read.
TEST(ItemsAsk, Table) {
  using items::Ask;
  // Order and repeats in "ids" are kept, and unknown members are skipped yet still parsed, so
  // `1e999` under "x" is refused. A wrong value type is reported where a scalar ends but where a
  // map opens: `null` after the 7 bytes of `{"ids":` gives column 11, `{` gives column 8. In the
  // deepest row, 6 bytes come before the brackets, so the 127th bracket, level 128, is at 6 + 127
  // = 133. Ill-formed UTF-8 is reported at the first byte of the bad sequence, hence column 10 for
  // the three-byte surrogate.
  const std::vector<Case<Ask>> cases = {
      {R"({"ids": ["A", "B", "A"]})", Ask{{"A", "B", "A"}}},
      {R"({"ids": []})", Ask{}},
      {R"([["A"]])", Ask{{"A"}}},
      {" \t\r\n{\"ids\":[\"A\"]} \n ", Ask{{"A"}}},
      {R"({"x": {"y": [1, {"z": null}, -2.5e3, true]}, "ids": ["A"], "w": "v"})", Ask{{"A"}}},
      {R"({"ids": ["\u00e9\ud83d\ude00\n\t\"\\\/\b\f\r", "é"]})",
       Ask{{"\xC3\xA9\xF0\x9F\x98\x80\n\t\"\\/\b\f\r", "\xC3\xA9"}}},
      {R"({"ids": ["\u0000"]})", Ask{{std::string(1, '\0')}}},
      // Nesting: the Ask object is level 1; 127 levels are read, the 128th is refused.
      {R"({"x": )" + nested(126) + R"(, "ids": []})", Ask{}},
      {R"({"x": )" + nested(127) + R"(, "ids": []})", "recursion limit exceeded at line 1 column 133"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n  ", "EOF while parsing a value at line 2 column 2"},
      {"5", "invalid type: integer `5`, expected struct Ask at line 1 column 1"},
      {"-5", "invalid type: integer `-5`, expected struct Ask at line 1 column 2"},
      {"1.5", "invalid type: floating point `1.5`, expected struct Ask at line 1 column 3"},
      {"1e2", "invalid type: floating point `100.0`, expected struct Ask at line 1 column 3"},
      {"18446744073709551616", "invalid type: floating point `18446744073709551616.0`, expected struct Ask at line 1 column 20"},
      {R"("x")", R"(invalid type: string "x", expected struct Ask at line 1 column 3)"},
      {R"("a\"b")", R"(invalid type: string "a\"b", expected struct Ask at line 1 column 6)"},
      {"true", "invalid type: boolean `true`, expected struct Ask at line 1 column 4"},
      {"null", "invalid type: null, expected struct Ask at line 1 column 4"},
      {"{}", "missing field `ids` at line 1 column 2"},
      {R"({"ids":[],"ids":[]})", "duplicate field `ids` at line 1 column 15"},
      {"[]", "invalid length 0, expected struct Ask with 1 element at line 1 column 2"},
      {"[[],1]", "trailing characters at line 1 column 5"},
      {R"({"ids":[]} x)", "trailing characters at line 1 column 12"},
      {R"({"ids":[]}{})", "trailing characters at line 1 column 11"},
      {R"({"ids":{}})", "invalid type: map, expected a sequence at line 1 column 8"},
      {R"({"ids":null})", "invalid type: null, expected a sequence at line 1 column 11"},
      {"{\n\"ids\": 5}", "invalid type: integer `5`, expected a sequence at line 2 column 8"},
      {R"({"ids":[1]})", "invalid type: integer `1`, expected a string at line 1 column 9"},
      {R"({"ids":["a",]})", "trailing comma at line 1 column 13"},
      {R"({"ids":[],})", "trailing comma at line 1 column 11"},
      {R"({"ids" []})", "expected `:` at line 1 column 8"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({"ids":[] "x":1})", "expected `,` or `}` at line 1 column 11"},
      {R"({"ids":["a" "b"]})", "expected `,` or `]` at line 1 column 13"},
      {R"({"ids":[])", "EOF while parsing an object at line 1 column 9"},
      {R"({"ids")", "EOF while parsing an object at line 1 column 6"},
      {R"({"ids":)", "EOF while parsing a value at line 1 column 7"},
      {R"({"ids":["a")", "EOF while parsing a list at line 1 column 11"},
      {R"({"ids":["a)", "EOF while parsing a string at line 1 column 10"},
      {R"({"ids":[x]})", "expected value at line 1 column 9"},
      {R"({"ids":[tru]})", "expected ident at line 1 column 12"},
      {R"({"ids":[01]})", "invalid number at line 1 column 10"},
      {R"({"ids":[-]})", "invalid number at line 1 column 10"},
      {R"({"ids":[1.]})", "invalid number at line 1 column 11"},
      {R"({"x":1e999,"ids":[]})", "number out of range at line 1 column 10"},
      {R"({"ids":["\q"]})", "invalid escape at line 1 column 11"},
      {R"({"ids":["\u12g4"]})", "invalid escape at line 1 column 14"},
      {R"({"ids":["\ud83d"]})", "lone surrogate in hex escape at line 1 column 15"},
      {R"({"ids":["\ud83dx"]})", "lone surrogate in hex escape at line 1 column 15"},
      {R"({"ids":["\ud83d\u0041"]})", "lone surrogate in hex escape at line 1 column 21"},
      {R"({"ids":["\ude00"]})", "lone surrogate in hex escape at line 1 column 15"},
      {"{\"ids\":[\"a\x01\"]}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
      {"{\"ids\":[\"a\xff\"]}", "invalid unicode code point at line 1 column 11"},
      {"{\"ids\":[\"\xed\xa0\x80\"]}", "invalid unicode code point at line 1 column 10"},
  };
  check_table(cases, items::read_ask);
}

// Three records nested in one another, each readable as an object or as an array of its members in
// a fixed order. The rows check that both forms give equal records and that a fault deep inside
// keeps its position in the whole body.
TEST(CarriedWorksAsk, Table) {
  using carried_works::Ask;
  using carried_works::Item;
  // The work that the first accepted rows must all produce, whichever form they use. Its last
  // member is empty because "keys" may be left out; writing it as null is refused.
  const Item w1{"W1", {{"title", "A"}}, {}};
  // Repeated names are treated by level: inside "csl" the last value wins, so title "B" then "A"
  // reads as "A", while a repeated member of a record is refused at once. A missing member is only
  // known at the closing brace, so `{"keying":1,"keying":2}` is refused as a duplicate although
  // "kind" and "value" are absent too. Lengths in refusals name all 3 elements even though the
  // last may be omitted. "keying" defaults to 0 and ends at 4294967295; one more is an invalid
  // value, whereas 1.5 or "2" is an invalid type.
  const std::vector<Case<Ask>> cases = {
      {R"({"items": []})", Ask{}},
      {R"({"items": [["W1", {"title": "A"}]]})", Ask{{w1}}},
      {R"({"items": [{"id": "W1", "csl": {"title": "A"}}]})", Ask{{w1}}},
      {R"([[{"csl": {"title": "B", "title": "A"}, "x": [], "id": "W1"}]])", Ask{{w1}}},
      {R"({"z": 1, "items": [["W1", {"title": "A"}, []]], "a": {"b": [null]}})", Ask{{w1}}},
      {R"({"items": [["", {"id": "own", "n": 1.5}, [{"kind": "doi", "value": "10.1/x"}, ["isbn", "9780", 2],
          {"value": "v", "kind": "k", "keying": 4294967295, "other": {}}, ["a", "b", -0]]], ["", {}]]})",
       Ask{{Item{"", {{"id", "own"}, {"n", 1.5}},
                  {Key{"doi", "10.1/x", 0}, Key{"isbn", "9780", 2}, Key{"k", "v", 4294967295u}, Key{"a", "b", 0}}},
            Item{"", {}, {}}}}},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{}", "missing field `items` at line 1 column 2"},
      {R"({"items":[],"items":[]})", "duplicate field `items` at line 1 column 19"},
      {"[]", "invalid length 0, expected struct Ask with 1 element at line 1 column 2"},
      {R"({"items":null})", "invalid type: null, expected a sequence at line 1 column 13"},
      {R"({"items":[5]})", "invalid type: integer `5`, expected struct Item at line 1 column 11"},
      {R"({"items":[[]]})", "invalid length 0, expected struct Item with 3 elements at line 1 column 12"},
      {R"({"items":[["W"]]})", "invalid length 1, expected struct Item with 3 elements at line 1 column 15"},
      {R"({"items":[["W",{},[],1]]})", "trailing characters at line 1 column 22"},
      {R"({"items":[{"csl":{}}]})", "missing field `id` at line 1 column 20"},
      {R"({"items":[{"id":"W"}]})", "missing field `csl` at line 1 column 20"},
      {R"({"items":[{"id":"W","id":"V"}]})", "duplicate field `id` at line 1 column 24"},
      {R"({"items":[{"id":"W","csl":{},"csl":{}}]})", "duplicate field `csl` at line 1 column 34"},
      {R"({"items":[{"id":"W","csl":{},"keys":[],"keys":[]}]})", "duplicate field `keys` at line 1 column 45"},
      {R"({"items":[{"id":5,"csl":{}}]})", "invalid type: integer `5`, expected a string at line 1 column 17"},
      {R"({"items":[{"id":"W","csl":[]}]})", "invalid type: sequence, expected a map at line 1 column 27"},
      {R"({"items":[{"id":"W","csl":{},"keys":null}]})", "invalid type: null, expected a sequence at line 1 column 40"},
      {R"({"items":[["W",{},["doi"]]]})", R"(invalid type: string "doi", expected struct Key at line 1 column 24)"},
      {R"({"items":[["W",{},[[]]]]})", "invalid length 0, expected struct Key with 3 elements at line 1 column 21"},
      {R"({"items":[["W",{},[["doi"]]]]})", "invalid length 1, expected struct Key with 3 elements at line 1 column 26"},
      {R"({"items":[["W",{},[["a","b",1,2]]]]})", "trailing characters at line 1 column 31"},
      {R"({"items":[["W",{},[{"kind":"doi"}]]]})", "missing field `value` at line 1 column 33"},
      {R"({"items":[["W",{},[{"value":"v"}]]]})", "missing field `kind` at line 1 column 32"},
      {R"({"items":[["W",{},[{"kind":"a","kind":"b"}]]]})", "duplicate field `kind` at line 1 column 37"},
      {R"({"items":[["W",{},[{"keying":1,"keying":2}]]]})", "duplicate field `keying` at line 1 column 39"},
      {R"({"items":[["W",{},[{"kind":5}]]]})", "invalid type: integer `5`, expected a string at line 1 column 28"},
      {R"({"items":[["W",{},[["a","b",-1]]]]})", "invalid value: integer `-1`, expected u32 at line 1 column 30"},
      {R"({"items":[["W",{},[["a","b",4294967296]]]]})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 38"},
      {R"({"items":[["W",{},[["a","b",1.5]]]]})", "invalid type: floating point `1.5`, expected u32 at line 1 column 31"},
      {R"({"items":[["W",{},[["a","b","2"]]]]})", R"(invalid type: string "2", expected u32 at line 1 column 31)"},
      {R"({"items":[["W",{},[["a","b",null]]]]})", "invalid type: null, expected u32 at line 1 column 32"},
  };
  check_table(cases, carried_works::read_ask);
}

// Covers what only this record has: an optional map of carried works, and citations that may be
// either a string or an object. The reader takes any string as the style, so "bogus" is accepted
// here; whether such a style exists is settled later, when something is rendered.
TEST(RenderAsk, Table) {
  using render::Ask;
  // The std::string is spelled out so that the plain-id form of the citation is built, not the
  // located one.
  const Cited a{std::string("A")};
  // The form that an object citation is read into. Members left out of the body come back as empty
  // strings, and the unknown "x" in the row that uses this value leaves no trace.
  const Cited b_at_12{Cited::Located{"B", "12", "", "", ""}};
  // A citation is read to its end before its form is judged, so a mismatch gives one general text
  // at the value's last byte: `{"id":5}` starts at column 13 and is refused at column 20. A null
  // locator, an absent id and a repeated id all end in that same text. Broken syntax inside a
  // citation still gets its own message and position, as the trailing comma at column 23 shows. In
  // "items" a repeated work replaces the earlier one whole, and a repeated title does the same,
  // leaving "Z".
  const std::vector<Case<Ask>> cases = {
      {R"({"groups": [], "style": "bogus"})", Ask{{}, "bogus", {}}},
      {R"([[["A", {"id": "B", "locator": "12", "x": [1]}], []], "apa"])", Ask{{{a, b_at_12}, {}}, "apa", {}}},
      {R"({"style": "apa", "groups": [["A"]], "items": {"A": {"title": "X"}, "A": {"title": "Y", "title": "Z"}}})",
       Ask{{{a}}, "apa", {{"A", {{"title", "Z"}}}}}},
      {R"([[], "apa", {}])", Ask{{}, "apa", {}}},
      {R"({"groups":[],"style":"s","other":{"groups":1}})", Ask{{}, "s", {}}},
      {"[[]]", "invalid length 1, expected struct Ask with 3 elements at line 1 column 4"},
      {"[]", "invalid length 0, expected struct Ask with 3 elements at line 1 column 2"},
      {"[[],\"s\",{},1]", "trailing characters at line 1 column 12"},
      {"\"x\"", R"(invalid type: string "x", expected struct Ask at line 1 column 3)"},
      {R"({"style":"s"})", "missing field `groups` at line 1 column 13"},
      {R"({"groups":[]})", "missing field `style` at line 1 column 13"},
      {R"({"groups":[],"groups":[]})", "duplicate field `groups` at line 1 column 21"},
      {R"({"style":"a","style":"b"})", "duplicate field `style` at line 1 column 20"},
      {R"({"items":{},"items":{}})", "duplicate field `items` at line 1 column 19"},
      {R"({"groups":5,"style":"s"})", "invalid type: integer `5`, expected a sequence at line 1 column 11"},
      {R"({"groups":[5],"style":"s"})", "invalid type: integer `5`, expected a sequence at line 1 column 12"},
      {R"({"groups":[],"style":5})", "invalid type: integer `5`, expected a string at line 1 column 22"},
      {R"({"groups":[],"style":"s","items":[]})", "invalid type: sequence, expected a map at line 1 column 34"},
      {R"({"groups":[],"style":"s","items":null})", "invalid type: null, expected a map at line 1 column 37"},
      {R"({"groups":[],"style":"s","items":{"A":5}})", "invalid type: integer `5`, expected a map at line 1 column 39"},
      {R"({"groups":[[5]],"style":"s"})", "data did not match any variant of untagged enum Cited at line 1 column 13"},
      {R"({"groups":[[{"id":5}]],"style":"s"})",
       "data did not match any variant of untagged enum Cited at line 1 column 20"},
      {R"({"groups":[[{"id":"A","locator":null}]],"style":"s"})",
       "data did not match any variant of untagged enum Cited at line 1 column 37"},
      {R"({"groups":[[{"locator":"1"}]],"style":"s"})",
       "data did not match any variant of untagged enum Cited at line 1 column 27"},
      {R"({"groups":[[{"id":"A","id":"B"}]],"style":"s"})",
       "data did not match any variant of untagged enum Cited at line 1 column 31"},
      {R"({"groups":[[[1,2]]],"style":"s"})", "data did not match any variant of untagged enum Cited at line 1 column 17"},
      {R"({"groups":[[{"id":"A",}]],"style":"s"})", "trailing comma at line 1 column 23"},
  };
  check_table(cases, render::read_ask);
}

// Reads a key as a complete text of its own instead of as part of a carried work, so positions
// count from the start of the key.
TEST(ReadKey, ObjectAndArrayForms) {
  EXPECT_EQ(read_key(R"({"kind":"doi","value":"10.1/x","keying":2})").value(), (Key{"doi", "10.1/x", 2}));
  // With the third element left out, "keying" falls back to 0, just as in the object form.
  EXPECT_EQ(read_key(R"(["doi","10.1/x"])").value(), (Key{"doi", "10.1/x", 0}));
  EXPECT_EQ(read_key("5").error(), "invalid type: integer `5`, expected struct Key at line 1 column 1");
}

}  // namespace
