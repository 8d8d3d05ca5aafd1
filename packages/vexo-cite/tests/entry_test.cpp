/*
 * Pins the text form of a log entry and the id of a pair. Entries from `Entry::make` or
 * `parse_line` are written and compared, so both directions must agree on key order, escapes and
 * number types. `make` does not report a bad value; that surfaces when the line is written.
 * Reading fails with a plain message, and the refusal table looks for part of it.
 */
#include <gtest/gtest.h>

#include "vexo_cite/entry.hpp"

using namespace vexo_cite;

namespace {
const std::string STAMP = "2024-05-01T10:00:00.000Z-0000-0123456789ab";
Hlc h() { return Hlc::parse(STAMP).value(); }
std::string line_with(std::string_view body) { return "{" + std::string(body) + "}"; }
// The six known keys in the order the writer puts them, without braces, so a case can append extra
// or repeated keys before `line_with` closes the object.
const std::string SIX = R"("hlc":")" + STAMP + R"(","entity":"work","id":"W","field":"title","value":"T","schema":1)";
}  // namespace

TEST(EntryLine, NewEntryForm) {
  Entry e = Entry::make(h(), Kind::work, "W", "title", "T");
  EXPECT_EQ(e.schema, 1u);
  EXPECT_TRUE(e.extra.empty());
  EXPECT_EQ(e.line().value(), line_with(SIX));
  // A buffer that already holds text shows that `append_line` adds to it, and that the newline
  // comes from there and not from `line`.
  std::string buffer = "x";
  ASSERT_TRUE(e.append_line(buffer));
  EXPECT_EQ(buffer, "x" + line_with(SIX) + "\n");
}

TEST(EntryLine, OtherKindsRoundTrip) {
  Entry e = Entry::make(h(), Entity::Other("tag"), "W", "x", nullptr);
  auto line = e.line().value();
  EXPECT_NE(line.find(R"("entity":"tag")"), std::string::npos);
  auto back = Entry::parse_line(line).value();
  EXPECT_EQ(back.entity, Entity::Other("tag"));
  EXPECT_EQ(back, e);
  // Known names match by exact case: `Work` becomes an Other entity, while `pair` maps to its
  // Kind.
  EXPECT_EQ(Entity::from_name("Work"), Entity::Other("Work"));
  EXPECT_EQ(Entity::from_name("pair"), Entity(Kind::pair));
}

TEST(EntryLine, ExtraKeysAfterSchemaInByteOrder) {
  // `HLC` is not a second `hlc`, so it is kept as an extra. Uppercase sorts first in byte order
  // (0x48 before 0x61), which puts it ahead of `alpha`; keys inside an extra's value are sorted
  // too.
  auto e = Entry::parse_line(line_with(SIX + R"(,"zeta":[1],"alpha":{"b":2,"a":1},"HLC":"x")")).value();
  ASSERT_EQ(e.extra.size(), 3u);
  EXPECT_EQ(e.line().value(), line_with(SIX + R"(,"HLC":"x","alpha":{"a":1,"b":2},"zeta":[1])"));
}

TEST(EntryLine, EscapesAndValues) {
  Entry e = Entry::make(h(), Kind::note, "N", "body", "a\nb\tc\"d\\e/f\x01g\x7fh\xc3\xa9");
  const std::string line = e.line().value();
  const std::string want = std::string(R"("a\nb\tc\"d\\e/f\u0001g)") + "\x7f" + "h\xc3\xa9\"";
  EXPECT_NE(line.find(want), std::string::npos) << line;
  // The log holds one entry per line, so a raw newline in a value would cut the entry in two.
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(Entry::parse_line(line).value(), e);
  // Nested objects in byte order, integers stay integers, 2.0 stays a float.
  Entry n = Entry::make(h(), Kind::work, "W", "x", Json::parse(R"({"b":[2,2.0],"a":null,"B":true})"));
  EXPECT_NE(n.line().value().find(R"("value":{"B":true,"a":null,"b":[2,2.0]})"), std::string::npos);
  Entry bad = Entry::make(h(), Kind::work, "W", "x", std::string("\xff"));
  EXPECT_EQ(bad.line().error().kind, Error::Kind::Json);
}

TEST(EntryLine, AcceptsNullValueWhiteSpaceAndSchemaBounds) {
  EXPECT_TRUE(Entry::parse_line(line_with(R"("hlc":")" + STAMP + R"(","entity":"work","id":"W","field":"f","value":null,"schema":1)")));
  EXPECT_TRUE(Entry::parse_line("  " + line_with(SIX) + "\r"));
  // Schema covers the unsigned 32-bit range: 0 and 4294967295 read, while the refusal table has -1
  // and 4294967296 failing.
  auto zero = Entry::parse_line(line_with(R"("hlc":")" + STAMP + R"(","entity":"work","id":"W","field":"f","value":1,"schema":0)"));
  EXPECT_EQ(zero.value().schema, 0u);
  auto top = Entry::parse_line(line_with(R"("hlc":")" + STAMP + R"(","entity":"work","id":"W","field":"f","value":1,"schema":4294967295)"));
  EXPECT_EQ(top.value().schema, 4294967295u);
}

TEST(EntryLine, Refusals) {
  const std::string base = R"("entity":"work","id":"W","field":"f","value":1)";
  struct Case { std::string line; std::string says; };
  // An empty `says` is found in any message, so that case checks just the refusal. The explicit
  // length 5 keeps the NUL in `\0junk`, and cutting ten characters from SIX removes `"schema":1`
  // but leaves the comma before it.
  const Case cases[] = {
      {line_with(R"("hlc":")" + STAMP + R"(","entity":"work","id":"W","field":"f","schema":1)"), "missing field `value`"},
      {line_with(R"("entity":"work","field":"f","value":1,"schema":1)"), "missing field `hlc`"},
      {line_with(SIX + R"(,"value":2)"), "duplicate field `value`"},
      {line_with(SIX + R"(,"hlc":")" + STAMP + "\""), "duplicate field `hlc`"},
      {line_with(R"("hlc":"2024-05-01T10:00:00.000Z-0000-0123456789AB",)" + base + R"(,"schema":1)"),
       "not a clock stamp: 2024-05-01T10:00:00.000Z-0000-0123456789AB"},
      {line_with(R"("hlc":")" + STAMP + R"(","entity":3,"id":"W","field":"f","value":1,"schema":1)"), "\"entity\""},
      {line_with(R"("hlc":")" + STAMP + R"(","entity":"work","id":1,"field":"f","value":1,"schema":1)"), "\"id\""},
      {line_with(R"("hlc":")" + STAMP + R"(","entity":"work","id":"W","field":null,"value":1,"schema":1)"), "\"field\""},
      {line_with(R"("hlc":")" + STAMP + "\"," + base + R"(,"schema":-1)"), "\"schema\""},
      {line_with(R"("hlc":")" + STAMP + "\"," + base + R"(,"schema":4294967296)"), "\"schema\""},
      {line_with(R"("hlc":")" + STAMP + "\"," + base + R"(,"schema":1.0)"), "\"schema\""},
      {line_with(R"("hlc":")" + STAMP + "\"," + base + R"(,"schema":1e0)"), "\"schema\""},
      {line_with(R"("hlc":")" + STAMP + "\"," + base + R"(,"schema":"1")"), "\"schema\""},
      {"[" + SIX + "]", ""},
      {R"(["a"])", "JSON object"},
      {line_with(SIX) + " x", "parse"},
      {line_with(SIX).substr(0, 40), "parse"},
      {"", "parse"},
      {line_with(SIX) + std::string("\0junk", 5), "NUL"},
      {line_with(SIX.substr(0, SIX.size() - 10) + "\"\xff\",\"schema\":1"), "UTF-8"},
  };
  for (const auto& k : cases) {
    auto got = Entry::parse_line(k.line);
    ASSERT_FALSE(got) << k.line;
    EXPECT_NE(got.error().find(k.says), std::string::npos) << k.line << " -> " << got.error();
  }
}

TEST(PairId, OrderAndRefusals) {
  // The smaller id comes first whichever way round they are given, so both orders name the same
  // pair.
  EXPECT_EQ(entry::pair_id("B", "A").value(), "A:B");
  EXPECT_EQ(entry::pair_id("A", "B").value(), "A:B");
  EXPECT_EQ(entry::pair_id("A", "AB").value(), "A:AB");
  EXPECT_EQ(entry::pair_id("A", "A").value(), "A:A");
  EXPECT_EQ(entry::pair_id("\xc3\xa9", "z").value(), "z:\xc3\xa9");  // bytes compare unsigned
  EXPECT_EQ(entry::pair_id("A:1", "B").error(),
            "A:1 has a colon in it, and a pair's id is two work ids with one between them");
  EXPECT_EQ(entry::pair_id("A", "B:1").error(),
            "B:1 has a colon in it, and a pair's id is two work ids with one between them");
  EXPECT_EQ(entry::pair_id("A:1", "B:1").error().substr(0, 3), "A:1");
}
