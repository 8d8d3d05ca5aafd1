// The fast line reader must take exactly the lines the log reader takes:
// valid UTF-8 as a whole, and accepted by the reading rules as nlohmann applies
// them; Entry::parse_line, which tries the fast reader first, must agree too.
#include <gtest/gtest.h>

#include <random>

#include "entry_scan.hpp"
#include "fold_builder.hpp"
#include "json_same.hpp"
#include "json_text.hpp"
#include "nlohmann_line.hpp"
#include "vexo_cite/entry.hpp"
#include "vexo_cite/unicode.hpp"

using namespace vexo_cite;
using vexo_cite::checks::same_json;

namespace {

// The counter holds a hex letter, so the table can offer the same stamp with 00A0 and see whether
// case matters.
const std::string STAMP = "2024-05-01T10:00:00.000Z-00a0-0123456789ab";

// Value and schema are pasted in as raw JSON text without escaping, so a caller can break the line
// on purpose. A string value must bring its own quotes.
std::string line_of(std::string_view value, std::string_view schema = "1") {
  return R"({"hlc":")" + STAMP + R"(","entity":"work","id":"W1","field":"title","value":)" + std::string(value) +
         R"(,"schema":)" + std::string(schema) + "}";
}
// Takes the stamp with its quotes, which lets a number or null stand in its place.
std::string with_hlc(std::string_view hlc_json) {
  return R"({"hlc":)" + std::string(hlc_json) + R"(,"entity":"work","id":"W","field":"f","value":1,"schema":1})";
}

// Checks one line both ways; on agreement to accept, that both read the same entry.
void expect_agree(const std::string& line) {
  // Runs one line through three readers. The nlohmann reader sets the standard, scan_line is held
  // to it with a UTF-8 condition on top, and Entry::parse_line is held to it as it is.
  entry_scan::Texts texts;
  entry_scan::ScannedEntry fast;
  const bool took = entry_scan::scan_line(line, fast, texts);
  const auto slow = checks::nlohmann_line(line);
  // nlohmann treats a null byte as the end of its input, so it can accept a line with broken bytes
  // after one. The fast reader must refuse such a line, hence the check over all of it.
  const bool wanted = slow.has_value() && unicode::is_utf8(line);
  // Has to be fatal: the comparisons further down read slow, which holds an entry only if this
  // agreement stands. PrintToString keeps control bytes readable in the message.
  ASSERT_EQ(took, wanted) << testing::PrintToString(line);
  const auto parsed = Entry::parse_line(line);
  // No UTF-8 condition here: parse_line may accept a line that scan_line turned down, as long as
  // the nlohmann reader accepts it too.
  ASSERT_EQ(parsed.has_value(), slow.has_value()) << testing::PrintToString(line);
  if (parsed) {
    EXPECT_EQ(*parsed, *slow);
    // nlohmann's == takes 1 and 1.0 as equal, so the value gets a second comparison of its own.
    EXPECT_TRUE(same_json(parsed->value, slow->value));
  }
  // Past this point the line was taken, so fast is filled and slow holds an entry; for a refused
  // line there is nothing to compare.
  if (!took) return;
  EXPECT_EQ(fast.millis, slow->hlc.millis);
  EXPECT_EQ(fast.counter, slow->hlc.counter);
  EXPECT_EQ(fast.device, slow->hlc.device);
  EXPECT_EQ(fast.entity, slow->entity.name());
  EXPECT_EQ(entry::kind_of(fast.entity), slow->entity.kind);
  EXPECT_EQ(fast.id, slow->id);
  EXPECT_EQ(fast.field, slow->field);
  EXPECT_EQ(fast.schema, slow->schema);
  // The fast reader leaves the value as JSON text, so it has to be turned into a Json before the
  // two can be compared.
  EXPECT_TRUE(same_json(json_text::to_json(fast.value), slow->value))
      << fast.value << " vs " << slow->value.dump();
}

}  // namespace

TEST(EntryScan, AgreesWithParseLineOnOddLines) {
  // 5000 levels lie far past the nesting limit of 512, while the 400 objects below stay within it,
  // so the table has a deep line on either side.
  const std::string deep_array = std::string(5000, '[') + std::string(5000, ']');
  const std::string deep_object = [] {
    std::string s;
    for (int i = 0; i < 400; ++i) s += R"({"a":)";
    s += "1";
    for (int i = 0; i < 400; ++i) s += "}";
    return s;
  }();
  // No line states its outcome, because the nlohmann reader decides it each time. insert(1, ...)
  // puts a key just after the opening brace, so a doubled value of 2 comes before the real one.
  // Null bytes need a string with an explicit length, as a plain literal would end at them. A 1
  // with 308 zeros still fits a double, and with 309 it does not.
  const std::string lines[] = {
      line_of(R"("T")"),
      // What surrounds the object.
      "\xEF\xBB\xBF" + line_of("1"),
      "\xEF\xBB\xBF \t" + line_of("1") + " \r",
      "\xEF\xBB" + line_of("1"),
      " \xEF\xBB\xBF" + line_of("1"),
      "\f" + line_of("1"),
      line_of("1") + "\v",
      line_of("1") + " x",
      line_of("1") + line_of("1"),
      line_of("1") + std::string("\0", 1) + "junk",
      line_of("1") + std::string(" \0", 2) + "\xff",
      line_of("1") + std::string("\0", 1) + "\xc3\xa9",
      std::string("\0", 1) + line_of("1"),
      "",
      "   ",
      "{}",
      "[" + line_of("1") + "]",
      R"("just a string")",
      "null",
      // Keys: doubled, missing, escaped, other spellings.
      line_of("1").insert(1, R"("value":2,)"),
      line_of("1").insert(1, R"("zeta":2,"zeta":3,)"),
      line_of("1").insert(1, R"("HLC":2,"Value":3,)"),
      R"({"h\u006cc":")" + STAMP + R"(","entity":"work","id":"W","field":"f","value":1,"schema":1})",
      R"({"hlc":")" + STAMP + R"(","entity":"work","id":"W","field":"f","schema":1})",
      R"({"hlc":")" + STAMP + R"(","entity":"work","id":"W","value":1,"schema":1})",
      R"({"hlc":")" + STAMP + R"(","entity":"work","id":"W","field":"f","value":1})",
      R"({"hlc":")" + STAMP + R"(","entity":"work","id":"W","field":"f","value":1,"schema":1,})",
      R"({"hlc":")" + STAMP + R"(","entity":"work","id":"W","field":"f","value":1 "schema":1})",
      R"({"hlc":")" + STAMP + R"(","entity":"work","id":"W","field":"f","value"1,"schema":1})",
      R"({'hlc':")" + STAMP + R"(","entity":"work","id":"W","field":"f","value":1,"schema":1})",
      // The stamp.
      with_hlc("\"" + STAMP + "\""),
      with_hlc(R"("2024-05-01T10:00:00.000Z-00a0-0123456789AB")"),
      with_hlc(R"("2024-05-01T10:00:00.000Z-00A0-0123456789ab")"),
      with_hlc(R"("2024-02-30T10:00:00.000Z-0000-0123456789ab")"),
      with_hlc(R"("1969-12-31T23:59:59.999Z-0000-0123456789ab")"),
      with_hlc(R"("2024-05-01T10:00:00.000Z-0000-0123456789a")"),
      with_hlc(R"("2024-05-01T10:00:00.000Z-0000-0123456789abc")"),
      with_hlc(R"("\u0032024-05-01T10:00:00.000Z-0000-0123456789ab")"),
      with_hlc(R"("2024-05-01T10:00:00.000Z\u002d0000-0123456789ab")"),
      with_hlc("12"),
      with_hlc("null"),
      // Entity, id, field.
      R"({"hlc":")" + STAMP + R"(","entity":"Work","id":"W","field":"f","value":1,"schema":1})",
      R"({"hlc":")" + STAMP + R"(","entity":"w\u006frk","id":"W","field":"f","value":1,"schema":1})",
      R"({"hlc":")" + STAMP + R"(","entity":"tag","id":"W","field":"f","value":1,"schema":1})",
      R"({"hlc":")" + STAMP + R"(","entity":3,"id":"W","field":"f","value":1,"schema":1})",
      R"({"hlc":")" + STAMP + R"(","entity":"work","id":7,"field":"f","value":1,"schema":1})",
      R"({"hlc":")" + STAMP + R"(","entity":"work","id":"W","field":null,"value":1,"schema":1})",
      R"({"hlc":")" + STAMP + R"(","entity":"work","id":"a\u0000b","field":"f\nx","value":1,"schema":1})",
      // The schema.
      line_of("1", "0"),
      line_of("1", "4294967295"),
      line_of("1", "4294967296"),
      line_of("1", "18446744073709551616"),
      line_of("1", "99999999999"),
      line_of("1", "-0"),
      line_of("1", "-1"),
      line_of("1", "1.0"),
      line_of("1", "1e0"),
      line_of("1", "01"),
      line_of("1", "00"),
      line_of("1", R"("1")"),
      line_of("1", "null"),
      line_of("1", " 2 "),
      // Numbers in the value.
      line_of("0"), line_of("-0"), line_of("-0.0"), line_of("1.5"), line_of("1E2"), line_of("1e+2"), line_of("1e-2"),
      line_of("18446744073709551615"), line_of("18446744073709551616"),
      line_of("-9223372036854775808"), line_of("-9223372036854775809"),
      line_of("1e400"), line_of("-1e400"), line_of("1e-400"), line_of("1" + std::string(308, '0')),
      line_of("1" + std::string(309, '0')), line_of("2" + std::string(308, '0') + ".5"),
      line_of("01"), line_of("1."), line_of(".5"), line_of("+1"), line_of("-"), line_of("1e"), line_of("1e+"),
      line_of("NaN"), line_of("Infinity"), line_of("0x10"),
      // Literals and containers.
      line_of("null"), line_of("true"), line_of("false"), line_of("tru"), line_of("nul"), line_of("True"),
      line_of("[]"), line_of("{}"), line_of("[1,]"), line_of("[,1]"), line_of("[1 2]"), line_of(R"({"a":1,})"),
      line_of(R"({"a"})"), line_of(R"({"b":1,"a":2,"b":3})"), line_of(R"([{"x":[{"y":null}]},"z"])"),
      line_of(R"({1:2})"), line_of("[1]]"), line_of("[[1]"), line_of(deep_array), line_of(deep_object),
      line_of(std::string(100, '[') + std::string(99, ']')),
      line_of("[1,/*c*/2]"), line_of("[1]//c"),
      // Strings.
      line_of(R"("a\"b\\c\/d\b\f\n\r\t")"), line_of(R"("\u00e9\u00E9")"), line_of(R"("\u0000")"),
      line_of(R"("\ud83d\ude00")"), line_of(R"("\ud800")"), line_of(R"("\udc00")"), line_of(R"("\ud800\u0041")"),
      line_of(R"("\ud800x")"), line_of(R"("\ud800\udbff")"), line_of(R"("\uzzzz")"), line_of(R"("\u12")"),
      line_of(R"("\x41")"), line_of(R"("\a")"), line_of("\"a\tb\""), line_of(std::string("\"a\0b\"", 5)),
      line_of("\"\x7f\""), line_of("\"\xc3\xa9\""), line_of("\"\xc0\x80\""), line_of("\"\xc1\xbf\""),
      line_of("\"\xed\xa0\x80\""), line_of("\"\xed\x9f\xbf\""), line_of("\"\xf0\x9f\x98\x80\""),
      line_of("\"\xf0\x8f\xbf\xbf\""), line_of("\"\xf4\x8f\xbf\xbf\""), line_of("\"\xf4\x90\x80\x80\""),
      line_of("\"\xf5\x80\x80\x80\""), line_of("\"\xe2\x82\""), line_of("\"\xe2\x82"), line_of("\"\x80\""),
      line_of("\"\xff\""), line_of("\"abc"), line_of("\xc3\xa9"),
  };
  // Goes on after a failure, since a fatal check ends the helper and not this loop; one run
  // therefore reports each line the readers disagree on.
  for (const std::string& line : lines) expect_agree(line);
}

// Random damage to good lines finds the corners a table misses.
TEST(EntryScan, AgreesWithParseLineOnDamagedLines) {
  // The undamaged lines are good ones of different shape: an object with an escape, an array with
  // schema 0, and a pair entry with a further key. Damage then lands in different parts of the
  // grammar.
  const std::string seeds[] = {
      line_of(R"({"family":"Doe","given":"J\u00e9"})"),
      line_of(R"([1,-2.5e3,true,null,"x\ny"])", "0"),
      R"({"hlc":")" + STAMP + R"(","entity":"pair","id":"A:B","field":"evidence","value":["doi"],"schema":1,"z":{}})",
  };
  const std::string alphabet = std::string("{}[]\",:\\/ 0123456789-+.eEtrufalsn\tx\x7f\xc3\xa9\xed\xf0\x80", 39) + '\0';
  // The seed is fixed and the generator's output is set by the C++ standard, so a failing round
  // comes back on the next run. Plain remainders keep it so, as the standard distributions may
  // differ between libraries.
  std::mt19937 random(20240501);
  for (int round = 0; round < 20000; ++round) {
    std::string line = seeds[random() % std::size(seeds)];
    const int damages = 1 + static_cast<int>(random() % 3);
    // The remainder below divides by the line's length, so an empty line has to end the damage.
    for (int d = 0; d < damages && !line.empty(); ++d) {
      const std::size_t at = random() % line.size();
      const char c = alphabet[random() % alphabet.size()];
      // Erase, insert or overwrite one byte. An overwrite may put back the byte that was there;
      // the line is then still good, and the readers must agree on that as well.
      switch (random() % 3) {
        case 0: line.erase(at, 1); break;
        case 1: line.insert(line.begin() + static_cast<std::ptrdiff_t>(at), c); break;
        default: line[at] = c; break;
      }
    }
    expect_agree(line);
    // A fatal check returns from expect_agree alone. Without this stop, one fault could print
    // thousands of messages.
    if (HasFatalFailure()) return;
  }
}

TEST(JsonText, ValuesAsNlohmannReadsThem) {
  // The numbers sit on the edges of the integer types: 18446744073709551615 is the largest
  // unsigned 64-bit value, and one more has to become a double. 1e-400 is too small for a double
  // and reads as zero. In the object with b twice, the last value counts.
  const std::string texts[] = {
      "0", "-0", "7", "-7", "18446744073709551615", "18446744073709551616", "-9223372036854775808",
      "-9223372036854775809", "1.0", "-0.0", "2.5e-3", "1E2", "1e-400", "123456789012345678901234567890",
      R"("plain")", R"("esc\"aped\u00e9\ud83d\ude00\/")", R"([])", R"({})", R"([1,[2,[3]],{"k":"v"}])",
      R"({"b":1,"a":2,"b":3})", R"( { "a" : [ 1 , 2 ] } )", std::string(300, '[') + std::string(300, ']'),
  };
  for (const std::string& text : texts) {
    // Leading space is skipped first, so skip_value starts on the value itself. It gives null for
    // text that is no value; to_json below gets the whole text, spaces included.
    const char* end = json_text::skip_value(json_text::skip_space(text.data(), text.data() + text.size()),
                                            text.data() + text.size());
    ASSERT_NE(end, nullptr) << text;
    EXPECT_TRUE(same_json(json_text::to_json(text), Json::parse(text))) << text;
  }
}
