/*
 * Exercises the command layer at three depths: plain functions for arguments, time and JSON text;
 * a dispatcher inside the test process; and the driver fed with lines. In the process, a call
 * passes its name and arguments to the dispatcher, which checks them, runs the body where the
 * table says, and hands the reply to a callback that fills a future. The tests with command tables
 * of their own use bodies that throw or wait on each other, to pin down recovery and ordering.
 * Most expectations are exact text, because key order and wording are part of what callers
 * receive.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/table.hpp"
#include "core/clock.hpp"
#include "core/dispatcher.hpp"
#include "core/json_out.hpp"
#include "core/records.hpp"
#include "driver.hpp"
#include "test_support/temp_folder.hpp"

using scrivela::ArgType;
using scrivela::Param;
using scrivela::Reply;
using test_support::TempFolder;
using vexo_cite::Json;

namespace {

// A shell with a stand-in main loop, and calls answered into futures.
struct Harness {
  // The shell keeps a pointer to this loop, so it is declared first and destroyed last.
  scrivela::HeadlessMainLoop main_loop;
  scrivela::Shell shell;
  // Optional so that it can be built after shell.main_loop is set, and taken down before the shell
  // and loop it works with.
  std::optional<scrivela::Dispatcher> dispatcher;

  // A span does not own its commands, so a test with a table of its own declares the table before
  // the Harness and lets it outlive it.
  explicit Harness(std::span<const scrivela::Command> table = scrivela::command_table()) {
    shell.main_loop = &main_loop;
    dispatcher.emplace(shell, table);
  }
  ~Harness() { dispatcher.reset(); }

  // The answer, or nothing when the name was not handled.
  std::optional<Reply> call(const std::string& name, Json args = Json::object()) {
    // The promise is shared because it must live until the reply arrives, on whatever thread that
    // is. Sharing also keeps the lambda copyable, which a captured std::promise would not.
    auto answered = std::make_shared<std::promise<Reply>>();
    auto answer = answered->get_future();
    scrivela::Call call{name, std::move(args), {}, [answered](Reply reply) { answered->set_value(std::move(reply)); }};
    // False means that no command took the name and no reply will come, so the future must not be
    // waited on.
    if (!dispatcher->dispatch(std::move(call))) return std::nullopt;
    // Blocks until the body has answered, so successive calls from one test never overlap.
    return answer.get();
  }
};

// Folds success and refusal into one string, such as "ok null" or "err No library is open", so
// that one comparison checks both the outcome and its text.
std::string shown(const Reply& reply) { return reply ? "ok " + reply->text : "err " + reply.error(); }

// The name must be in the table, because the search result is dereferenced without a check.
const scrivela::Command& command_named(std::string_view name) {
  auto table = scrivela::command_table();
  return *std::find_if(table.begin(), table.end(), [&](const auto& c) { return c.name == name; });
}

}  // namespace

TEST(CommandTable, HandlesExactlyTheFiftySevenNames) {
  auto table = scrivela::command_table();
  ASSERT_EQ(table.size(), 57u);
  std::set<std::string_view> names;
  for (const auto& command : table) {
    names.insert(command.name);
    // The shortest and longest names allowed are 8 and 26 characters; a new command outside that
    // range fails here.
    EXPECT_GE(command.name.size(), 8u);
    EXPECT_LE(command.name.size(), 26u);
  }
  // The set drops repeats, so its size equals the table's only when no name occurs twice.
  EXPECT_EQ(names.size(), 57u);
  // Moving a command to or from a thread of its own changes this 14, just as adding or removing a
  // command changes the 57.
  EXPECT_EQ(std::count_if(table.begin(), table.end(), [](auto& c) { return c.runs == scrivela::Runs::own_thread; }), 14);

  Harness harness;
  // Near misses in case, trailing space and length show that a name is matched whole and exactly.
  for (const char* stranger : {"List_works", "list_works ", "list_work", "", "x"})
    EXPECT_FALSE(harness.call(stranger)) << stranger;
  // Every command is called without arguments. Many refuse that, but a refusal is still an answer,
  // and only being handled is checked here.
  for (const auto& command : table) {
    // A pending sign-in would make the wait run for minutes: drop it first.
    if (command.name == "await_sign_in") harness.call("cancel_sign_in");
    EXPECT_TRUE(harness.call(std::string(command.name))) << command.name;
  }
}

TEST(Arguments, EachTypeTakesItsJsonAndRefusesTheRest) {
  struct Case {
    ArgType type;
    Json value;
    bool accepted;
  };
  // No type converts: 0 is no flag and "3" is no number, and one wrong element refuses a whole
  // list. Null passes only for any and color. The pairs are parsed from text because the JSON
  // library would turn a braced list of string pairs into an object instead of an array of arrays.
  const std::vector<Case> cases = {
      {ArgType::text, "x", true},           {ArgType::text, 5, false},
      {ArgType::text, nullptr, false},      {ArgType::flag, true, true},
      {ArgType::flag, "true", false},       {ArgType::flag, 0, false},
      {ArgType::number, 3, true},           {ArgType::number, 2.5, true},
      {ArgType::number, -4, true},          {ArgType::number, "3", false},
      {ArgType::texts, Json::array(), true}, {ArgType::texts, {"a", "b"}, true},
      {ArgType::texts, {"a", 1}, false},    {ArgType::texts, "a", false},
      {ArgType::pairs, Json::array(), true}, {ArgType::pairs, Json::parse(R"j([["a","b"],["c","d"]])j"), true},
      {ArgType::pairs, Json::parse(R"j([["a","b","c"]])j"), false}, {ArgType::pairs, Json::parse(R"j([["a"]])j"), false},
      {ArgType::pairs, Json::parse(R"j([["a",1]])j"), false}, {ArgType::pairs, Json::parse(R"j(["ab"])j"), false},
      {ArgType::object, Json::object(), true}, {ArgType::object, Json::array(), false},
      {ArgType::object, nullptr, false},    {ArgType::any, nullptr, true},
      {ArgType::any, 5, true},              {ArgType::color, nullptr, true},
      {ArgType::color, "teal", true},       {ArgType::color, 5, false},
  };
  for (const auto& c : cases) {
    const Param params[] = {{"k", c.type}};
    auto args = scrivela::take_args("cmd", params, Json{{"k", c.value}});
    EXPECT_EQ(args.has_value(), c.accepted) << c.value.dump() << " as type " << static_cast<int>(c.type);
    // Reading error() while args holds a value is undefined, so a case wrongly accepted is
    // reported by the check above and its text is not looked at.
    if (!c.accepted && !args) {
      EXPECT_TRUE(args.error().starts_with("invalid args `k` for command `cmd`: expected "))
          << args.error();
    }
  }
  // A missing colour is not an error: it reads as no colour, as null does. Values are fetched by
  // position in the parameter list, hence color(0).
  const Param color[] = {{"color", ArgType::color}};
  auto none = scrivela::take_args("cmd", color, Json::object());
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->color(0));
  // By contrast any takes null as a value but still needs its key to be there.
  const Param any[] = {{"value", ArgType::any}};
  EXPECT_EQ(scrivela::take_args("set_setting", any, Json::object()).error(),
            "invalid args `value` for command `set_setting`: command set_setting missing required key value");
}

TEST(Arguments, FirstBadKeyInTableOrderNamesTheRefusal) {
  Harness harness;
  // The order is id, then read. The third case lacks id and also has a bad read, yet only id is
  // named, so checking stops at the first fault.
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"id", "X"}}, "invalid args `read` for command `set_read`: command set_read missing required key read"},
      {{{"id", 5}, {"read", true}}, "invalid args `id` for command `set_read`: expected a string, got a number"},
      {{{"read", "yes"}}, "invalid args `id` for command `set_read`: command set_read missing required key id"},
      {{{"id", "X"}, {"read", "yes"}}, "invalid args `read` for command `set_read`: expected a boolean, got a string"},
  };
  for (const auto& [args, text] : cases) EXPECT_EQ(shown(*harness.call("set_read", args)), "err " + text);
  // Extra keys are ignored: the call reaches the body.
  EXPECT_EQ(shown(*harness.call("set_read", {{"id", "X"}, {"read", true}, {"extra", 1}})), "err No library is open");
  // Whole numbers and fractions mix freely in number arguments, as the height 4.5 shows.
  EXPECT_EQ(shown(*harness.call("titlebar_set_max_button", {{"x", 1}, {"y", 2}, {"width", 30}, {"height", 4.5}})),
            "ok null");
}

// A body that runs out of memory, or fails otherwise, part of the way through
// a change of the handle: that command fails, and the next one works on the
// library as the disk has it.
TEST(Dispatcher, ABodyThatThrowsHoldingOpenCostsThatCommandAlone) {
  static constexpr std::array<Param, 0> none{};
  // One throwing body sits beside real commands, so that the state it leaves behind is judged by
  // what those commands answer.
  const std::array<scrivela::Command, 5> table{{
      {"explode_holding_open", none, scrivela::Runs::command_thread,
       [](scrivela::Context& context, const scrivela::Args&) -> Reply {
         // The lock is still held when the exception leaves, so unwinding releases it with the id
         // already altered. With no library open there is nothing to alter, and the throw alone is
         // tested.
         auto open = context.shell.states.open.lock();
         if (**open) (**open)->id = "half changed";
         throw std::bad_alloc();
       }},
      command_named("list_works"),
      command_named("set_read"),
      command_named("titlebar_default"),
      command_named("open_default_library"),
  }};
  // Declared before the Harness so that the folder outlives the dispatcher. Both variables are set
  // before the first call, so the default library is made inside it.
  TempFolder root;
  ::setenv("SCRIVELA_STORE", (root / "store").c_str(), 1);
  ::setenv("SCRIVELA_DATA", (root / "data").c_str(), 1);
  Harness harness(table);
  EXPECT_EQ(shown(*harness.call("list_works")), "err No library is open");
  EXPECT_EQ(shown(*harness.call("explode_holding_open")), "err explode_holding_open failed inside: std::bad_alloc");
  EXPECT_EQ(shown(*harness.call("list_works")), "err No library is open");

  const std::string opened = shown(*harness.call("open_default_library"));
  ASSERT_TRUE(opened.starts_with("ok {")) << opened;
  // The second round checks that the handle left by one recovery can itself be recovered. "ok []"
  // shows the library open again, and "No record X" that set_read gets as far as looking for the
  // record.
  for (int again = 0; again < 2; ++again) {
    EXPECT_EQ(shown(*harness.call("explode_holding_open")), "err explode_holding_open failed inside: std::bad_alloc");
    EXPECT_EQ(shown(*harness.call("list_works")), "ok []");
    EXPECT_EQ(shown(*harness.call("set_read", {{"id", "X"}, {"read", true}})), "err No record X");
  }
  {
    // The lock is kept to this block. Held any longer, it would block the next command's body
    // while this thread waits for that command's answer, and neither could go on.
    auto open = harness.shell.states.open.lock();
    ASSERT_TRUE(open && **open);
    EXPECT_NE((**open)->id, "half changed");
    // A library whose folder went away meanwhile is dropped, not half kept.
    **open = vexo_cite::Library{root / "gone", "01HW0000000000000000000LIB", "0123456789ab"};
  }
  // The handle now names a folder that does not exist, so recovery cannot open it again and leaves
  // no library open.
  EXPECT_EQ(shown(*harness.call("explode_holding_open")), "err explode_holding_open failed inside: std::bad_alloc");
  EXPECT_EQ(shown(*harness.call("list_works")), "err No library is open");
  // Arguments are refused before anything is locked.
  EXPECT_EQ(shown(*harness.call("set_read", {{"id", "X"}})),
            "err invalid args `read` for command `set_read`: command set_read missing required key read");
  // After all the failures the dispatcher still serves commands that need no library.
  EXPECT_EQ(shown(*harness.call("titlebar_default")), "ok true");
}

// A command run after the commands sees what every command sent before it
// did, and holds up none sent after it: here it waits for a later one.
TEST(Dispatcher, AfterCommandsSeesThoseBeforeAndHoldsUpNoneAfter) {
  static constexpr std::array<Param, 0> none{};
  // The bodies capture nothing, so they share their state through statics.
  static std::atomic<int> earlier_ran{0};
  static std::promise<void> later_ran;
  // Both are renewed on entry, because a promise gives out its future once and is set once; a
  // repeated run in the same process would otherwise throw.
  earlier_ran = 0;
  later_ran = {};
  const std::array<scrivela::Command, 3> table{{
      {"earlier", none, scrivela::Runs::command_thread,
       [](scrivela::Context&, const scrivela::Args&) -> Reply {
         earlier_ran = 1;
         return scrivela::ok_null();
       }},
      {"long", none, scrivela::Runs::after_commands,
       [](scrivela::Context&, const scrivela::Args&) -> Reply {
         // Read before the wait, so it tells whether "earlier" had finished when this body began.
         const bool saw_earlier = earlier_ran == 1;
         // The limit turns a dispatcher that holds "later" back into a false answer instead of a
         // test that hangs.
         const bool later_went_on =
             later_ran.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
         return scrivela::ok_flag(saw_earlier && later_went_on);
       }},
      {"later", none, scrivela::Runs::command_thread,
       [](scrivela::Context&, const scrivela::Args&) -> Reply {
         later_ran.set_value();
         return scrivela::ok_null();
       }},
  }};
  Harness harness(table);
  // Harness::call would wait for "long", which itself waits for "later", so "long" is dispatched
  // by hand and its answer collected at the end.
  auto answered = std::make_shared<std::promise<Reply>>();
  auto answer = answered->get_future();
  harness.dispatcher->dispatch({"earlier", Json::object(), {}, [](Reply) {}});
  harness.dispatcher->dispatch(
      {"long", Json::object(), {}, [answered](Reply reply) { answered->set_value(std::move(reply)); }});
  // It does not matter whether "long" has started by now: the promise stays set, so a wait that
  // begins late returns at once.
  EXPECT_EQ(shown(*harness.call("later")), "ok null");
  EXPECT_EQ(shown(answer.get()), "ok true");
}

TEST(Dispatcher, TitlebarBodies) {
  Harness harness;
  EXPECT_EQ(shown(*harness.call("titlebar_default")), "ok true");
  EXPECT_EQ(shown(*harness.call("titlebar_max_hovered")), "ok false");
  // Without a started toolkit the look is the environment's alone, in the
  // record's key order.
  const std::string appearance = shown(*harness.call("titlebar_appearance"));
  EXPECT_TRUE(appearance.starts_with("ok {\"platform\":\"linux\",\"style\":")) << appearance;
  EXPECT_NE(appearance.find("\"cornerRadius\":"), std::string::npos) << appearance;
  // A rectangle of zeros is accepted as four valid numbers. Leaving out one key is what gets
  // refused.
  EXPECT_EQ(shown(*harness.call("titlebar_set_max_button", {{"x", 0}, {"y", 0}, {"width", 0}, {"height", 0}})),
            "ok null");
  EXPECT_EQ(shown(*harness.call("titlebar_set_max_button", {{"x", 0}, {"y", 0}, {"width", 0}})),
            "err invalid args `height` for command `titlebar_set_max_button`: command titlebar_set_max_button "
            "missing required key height");
  // Without a window there is nothing to hand over, and nothing is touched.
  EXPECT_EQ(shown(*harness.call("titlebar_install")), "err the calling window has no native window");
}

TEST(Clock, MillisecondsSinceTheEpoch) {
  // The arguments are seconds and nanoseconds. Times before the epoch give 0 instead of wrapping
  // to a huge unsigned value, even at one nanosecond before it, as in the next line.
  EXPECT_EQ(scrivela::millis_of({0, 0}), 0u);
  EXPECT_EQ(scrivela::millis_of({-1, 999999999}), 0u);
  EXPECT_EQ(scrivela::millis_of({-100, 0}), 0u);
  // The remainder is cut off, not rounded: 1000 + 999.9 gives 1999.
  EXPECT_EQ(scrivela::millis_of({1, 999900000}), 1999u);
  EXPECT_EQ(scrivela::millis_of({1714557600, 123456789}), 1714557600123u);
  // Only a lower bound, but one that a clock answering in seconds would miss by a factor of a
  // thousand.
  EXPECT_GT(scrivela::now_ms(), 1714557600000u);
}

TEST(JsonOut, StringsMatchTheJsonWriterAndEscapeOnlyWhatMust) {
  // The text with a zero byte is given its length, since a plain literal would end at that byte.
  // Two entries are not valid UTF-8, to test how broken input is written.
  const std::vector<std::string> texts = {
      "", "plain", "quote \" and \\ back", "tab\tline\nfeed\r\b\f", std::string("nul\0x", 5), "\x1f\x7f",
      "/solidus/", "caf\xC3\xA9 \xE2\x80\x9C\xF0\x9F\x93\x9A", "bad \xC3 byte", "\xFF\xFE", "<html>&amp;",
  };
  for (const auto& text : texts) {
    std::string ours;
    scrivela::json_out::string(ours, text);
    // The library's writer is the reference: compact, with non-ASCII text left as it is and
    // invalid bytes replaced. Without the replace handler, dump would throw on the broken entries.
    EXPECT_EQ(ours, Json(text).dump(-1, ' ', false, Json::error_handler_t::replace)) << text;
  }
  // Checked against a literal as well, so that the unescaped solidus and accent do not rest on the
  // library's behaviour alone.
  std::string solidus;
  scrivela::json_out::string(solidus, "a/b\xC3\xA9");
  EXPECT_EQ(solidus, "\"a/b\xC3\xA9\"");
}

TEST(Records, SerialiseByteExactInDeclaredOrder) {
  // The members are filled by position, so reordering the struct's fields breaks this line as well
  // as the expected text.
  const scrivela::Work work{"W1", "T \"q\"", "Smith", "2020", "(Smith, 2020)", "book", true, true, 7, true,
                           "2024-05-01T10:00:00Z", true, 2, "2024-05-01T09:00:00Z", {"C1", "C2"}};
  EXPECT_EQ(scrivela::json_text(work),
            R"j({"id":"W1","title":"T \"q\"","author":"Smith","year":"2020","inline":"(Smith, 2020)","kind":"book",)j"
            R"j("read":true,"favourite":true,"rating":7,"has_note":true,"read_at":"2024-05-01T10:00:00Z","has_pdf":true,)j"
            R"j("attachments":2,"added":"2024-05-01T09:00:00Z","collections":["C1","C2"]})j");
  // Unset fields are still written: strings as "", the rating as null and the collections as [],
  // so a reader finds the same keys in every work.
  scrivela::Work bare;
  bare.id = "W2";
  bare.inline_label = "(no author, no date)";
  EXPECT_EQ(scrivela::json_text(bare),
            R"j({"id":"W2","title":"","author":"","year":"","inline":"(no author, no date)","kind":"","read":false,)j"
            R"j("favourite":false,"rating":null,"has_note":false,"read_at":"","has_pdf":false,"attachments":0,)j"
            R"j("added":"","collections":[]})j");
  // The largest rating tried must come out as the digits 255.
  bare.rating = 255;
  EXPECT_NE(scrivela::json_text(bare).find(R"j("rating":255,)j"), std::string::npos);

  // An empty last member leaves out the "skipped" key altogether, where other empty strings are
  // written as "". The next case shows it present.
  EXPECT_EQ(scrivela::json_text(scrivela::LibraryInfo{"L", "Default.scvl", 3, 1, "/home/a/Default.scvl", ""}),
            R"j({"id":"L","name":"Default.scvl","works":3,"collections":1,"path":"/home/a/Default.scvl"})j");
  EXPECT_EQ(scrivela::json_text(scrivela::LibraryInfo{"L", "Default.scvl", 3, 1, "/a", "Passed over: /x (a folder)."}),
            R"j({"id":"L","name":"Default.scvl","works":3,"collections":1,"path":"/a","skipped":"Passed over: /x (a folder)."})j");
  // A collection without a colour keeps the key and writes null.
  EXPECT_EQ(scrivela::json_text(scrivela::Collection{"C", "Reading", 0, "tag", std::nullopt}),
            R"j({"id":"C","name":"Reading","count":0,"kind":"tag","color":null})j");
  EXPECT_EQ(scrivela::json_text(scrivela::Collection{"C", "R", 4, "collection", "teal"}),
            R"j({"id":"C","name":"R","count":4,"kind":"collection","color":"teal"})j");
  bare.rating.reset();
  // The text of the work on its own is reused for both halves, which shows that a nested record is
  // written just as it would be alone.
  const std::string bare_text = scrivela::json_text(bare);
  EXPECT_EQ(scrivela::json_text(scrivela::DuplicatePair{bare, bare, {"doi", "title-near"}, true}),
            R"j({"a":)j" + bare_text + R"j(,"b":)j" + bare_text + R"j(,"evidence":["doi","title-near"],"strong":true})j");
  EXPECT_EQ(scrivela::json_text(scrivela::ZoteroImport{2, 1, {"a.pdf"}, {}}),
            R"j({"added":2,"attached":1,"missing":["a.pdf"],"problems":[]})j");
  EXPECT_EQ(scrivela::json_text(scrivela::Style{"apa", "APA 7th edition"}), R"j({"id":"apa","name":"APA 7th edition"})j");
  scrivela::Citation citation{"W", "Smith (2020).", "<i>Smith</i>", "(Smith, 2020)"};
  EXPECT_EQ(scrivela::json_text(citation),
            R"j({"id":"W","text":"Smith (2020).","html":"<i>Smith</i>","in_text":"(Smith, 2020)"})j");
  // The line break in the joined text must come out as a backslash and an n; the raw string
  // literal holds those two characters.
  EXPECT_EQ(scrivela::json_text(scrivela::Citations{{citation}, "a\nb", "<p>a</p>"}),
            R"j({"entries":[)j" + scrivela::json_text(citation) + R"j(],"text":"a\nb","html":"<p>a</p>"})j");
  EXPECT_EQ(scrivela::json_text(scrivela::ExportReport{3, {"k: abstract (BibTeX has no field for it)"}}),
            R"j({"written":3,"dropped":["k: abstract (BibTeX has no field for it)"]})j");
  // Empty fields are an object and an empty structured list is an array, so the two must not be
  // mixed up.
  EXPECT_EQ(scrivela::json_text(scrivela::Detail{"W", {}, {}, false, std::nullopt}),
            R"j({"id":"W","fields":{},"structured":[],"trashed":false,"note":null})j");
  // The fields are given as title, Zeta, author and written as Zeta, author, title: sorted by
  // bytes, with capitals before small letters.
  EXPECT_EQ(scrivela::json_text(scrivela::Detail{"W", {{"title", "T"}, {"Zeta", "z"}, {"author", "A"}}, {"keys"}, true, "n"}),
            R"j({"id":"W","fields":{"Zeta":"z","author":"A","title":"T"},"structured":["keys"],"trashed":true,"note":"n"})j");
  EXPECT_EQ(scrivela::json_text(std::vector<scrivela::Style>{}), "[]");
}

// Through the driver, as a process of its own on a temporary home.
class Driver : public DriverHome {};

TEST_F(Driver, EveryLibraryCommandAnswersNoLibraryBeforeAnOpeningAndWritesNothing) {
  // The arguments are all well formed, because a bad one would be refused first and hide the
  // missing library. merge_duplicates is refused even with no pairs, so the library is looked for
  // before the work to do.
  const std::vector<std::pair<std::string, Json>> calls = {
      {"use_library", {{"id", "ABCDEFGHIJK"}}},
      {"list_works", Json::object()},
      {"list_trash", Json::object()},
      {"work_detail", {{"id", "X"}}},
      {"create_work", {{"fields", {{"title", "T"}}}}},
      {"set_read", {{"id", "X"}, {"read", true}}},
      {"set_favourite", {{"id", "X"}, {"favourite", true}}},
      {"set_note", {{"id", "X"}, {"note", "n"}}},
      {"set_trashed", {{"id", "X"}, {"trashed", true}}},
      {"set_trashed_many", {{"ids", {"X"}}, {"trashed", true}}},
      {"purge_works", {{"ids", {"X"}}}},
      {"empty_trash", Json::object()},
      {"list_collections", Json::object()},
      {"create_collection", {{"name", "A"}, {"kind", "tag"}}},
      {"rename_collection", {{"collection", "C"}, {"name", "B"}}},
      {"set_collection_color", {{"collection", "C"}, {"color", nullptr}}},
      {"delete_collection", {{"collection", "C"}}},
      {"add_to_collection", {{"collection", "C"}, {"work", "X"}}},
      {"remove_from_collection", {{"collection", "C"}, {"work", "X"}}},
      {"list_duplicates", Json::object()},
      {"merge_duplicates", {{"pairs", Json::array()}}},
      {"keep_separate", {{"a", "A"}, {"b", "B"}}},
      {"split_merge", {{"a", "A"}, {"b", "B"}}},
      {"list_attachments", {{"id", "X"}}},
      {"open_attachment", {{"attachment", "X"}}},
      {"detach_attachment", {{"attachment", "X"}}},
      {"format_citations", {{"ids", {"X"}}, {"style", "apa"}}},
      {"library_syncs", Json::object()},
      {"set_library_syncs", {{"on", true}}},
  };
  std::vector<std::string> input;
  for (const auto& [cmd, args] : calls) input.push_back(call(cmd, args));
  // One run takes all the calls, so a command that left a library open would also show up in the
  // answers after it.
  auto answers = run(input);
  ASSERT_EQ(answers.size(), calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i)
    EXPECT_EQ(answers[i], (Json{{"err", "No library is open"}})) << calls[i].first;
  // Both folders must stay empty, so a refused command may not even create a file on its way.
  EXPECT_TRUE(snapshot(root / "data").empty());
  EXPECT_TRUE(snapshot(root / "store").empty());
}

TEST_F(Driver, AnswersEveryCallOnceAndSynchronousOnesInArrivalOrder) {
  std::vector<std::string> input;
  const std::vector<std::string> commands = {"titlebar_default", "list_works", "sync_now", "titlebar_max_hovered",
                                             "titlebar_install", "List_works", "begin_sign_in"};
  // The tag picks the command by its remainder, so each of the seven is sent ten times, and the
  // tag in an answer tells which command it belongs to.
  for (int tag = 0; tag < 70; ++tag) {
    Json line{{"cmd", commands[tag % commands.size()]}, {"tag", tag}, {"nowait", true}};
    input.push_back(line.dump());
  }
  // Collects the outstanding answers before the last call is sent, so that the "last" tag is sure
  // to come at the end.
  input.push_back(R"j({"wait":"all"})j");
  input.push_back(R"j({"cmd":"titlebar_default","tag":"last"})j");
  auto answers = run(input);
  ASSERT_EQ(answers.size(), 71u);
  std::vector<int> synchronous;
  std::multiset<int> seen;
  // Stops short of the final answer, whose tag is a string and would make get<int> throw.
  for (std::size_t i = 0; i + 1 < answers.size(); ++i) {
    const int tag = answers[i]["tag"].get<int>();
    seen.insert(tag);
    const std::string& cmd = commands[tag % commands.size()];
    // Only the other four commands are held to arrival order; answers to these three may overtake
    // or trail them.
    if (cmd != "sync_now" && cmd != "begin_sign_in" && cmd != "List_works") synchronous.push_back(tag);
  }
  EXPECT_TRUE(std::is_sorted(synchronous.begin(), synchronous.end()));
  // Together with the total of 71 this rules out both lost and doubled answers.
  for (int tag = 0; tag < 70; ++tag) EXPECT_EQ(seen.count(tag), 1u) << tag;
  EXPECT_EQ(answers.back(), (Json{{"ok", true}, {"tag", "last"}}));
}

TEST_F(Driver, ReadsLinesAsThePageWouldSendThem) {
  // Every line gets an answer, even one that is not JSON, and reading goes on after it. A tag may
  // be any JSON value and comes back as sent, here [1].
  auto lines = run_lines({R"j({"cmd":"titlebar_default"})j", R"j({"cmd":"titlebar_max_hovered","args":{}})j",
                          R"j({"cmd":"nothing_of_ours","tag":[1]})j", "not json", R"j({"args":{}})j",
                          R"j({"cmd":"set_read","args":{"id":"X","read":1}})j"});
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"j({"ok":true})j",
                       R"j({"ok":false})j",
                       R"j({"err":"command nothing_of_ours not found","tag":[1]})j",
                       R"j({"err":"each line must be one JSON object"})j",
                       R"j({"err":"a line needs \"cmd\", the command's name"})j",
                       R"j({"err":"invalid args `read` for command `set_read`: expected a boolean, got a number"})j",
                   }));
}

TEST_F(Driver, RefusesArgumentsNestedPastTheLibrarysLimit) {
  // Arguments `levels` deep: an object holding arrays inside one another.
  auto nested = [](std::size_t levels) {
    // The object given as args is the first level, so levels - 1 arrays complete the count. The
    // command ignores extra keys, so nothing but the depth can refuse the line.
    return R"j({"cmd":"titlebar_default","args":{"x":)j" + std::string(levels - 1, '[') +
           std::string(levels - 1, ']') + "}}";
  };
  const std::string refused = R"j({"err":"the arguments are nested deeper than 512 levels, which no command takes"})j";
  // 512 and 513 sit on either side of the limit. The million levels would exhaust the stack of a
  // reader that recursed once per level, and the plain call afterwards shows the process still
  // running.
  auto lines = run_lines({nested(512), nested(513), nested(1'000'000), R"j({"cmd":"titlebar_default"})j"});
  EXPECT_EQ(lines, (std::vector<std::string>{R"j({"ok":true})j", refused, refused, R"j({"ok":true})j"}));
}

TEST(AppHandle, NamesTheProgramAndItsPerUserFolders) {
  // A null pointer stands for a variable that is not set, which is tested apart from one set to an
  // empty string.
  struct Case {
    const char* home;
    const char* xdg_config;
    std::optional<std::string> config_dir;
  };
  // An absolute XDG_CONFIG_HOME is used as given. An empty or relative one counts as unset and
  // falls back to .config under HOME, and without either variable there is no folder at all.
  const std::vector<Case> cases = {
      {"/home/u", nullptr, "/home/u/.config/org.kestrovane.cite"},
      {"/home/u", "/x/conf", "/x/conf/org.kestrovane.cite"},
      {"/home/u", "", "/home/u/.config/org.kestrovane.cite"},
      {"/home/u", "relative", "/home/u/.config/org.kestrovane.cite"},
      {nullptr, nullptr, std::nullopt},
  };
  // Copied into a string before the loop, since setenv may invalidate the pointer getenv returned.
  const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  for (const auto& c : cases) {
    c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
    c.xdg_config ? ::setenv("XDG_CONFIG_HOME", c.xdg_config, 1) : ::unsetenv("XDG_CONFIG_HOME");
    const auto app = scrivela::App::from_environment();
    EXPECT_EQ(app.name, "Scrivela");
    EXPECT_EQ(app.version, "0.6.1");
    EXPECT_EQ(app.identifier, "org.kestrovane.cite");
    std::optional<std::string> config;
    if (app.config_dir) config = app.config_dir->string();
    EXPECT_EQ(config, c.config_dir) << (c.xdg_config ? c.xdg_config : "(unset)");
    // Two dots mean a version of three parts, checked without tying the test to one toolkit
    // release.
    int dots = 0;
    for (char ch : app.shell_version) dots += ch == '.';
    EXPECT_EQ(dots, 2) << app.shell_version;
  }
  ::setenv("HOME", saved_home.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
}

TEST(Dispatcher, AboutInfoAnswersTheBuildFacts) {
  Harness harness;
  auto first = harness.call("about_info");
  // The outer test says that the name was handled, the inner one that the reply is a success; both
  // are needed before the text is read.
  ASSERT_TRUE(first && *first);
  const auto about = Json::parse((*first)->text);
  EXPECT_EQ(about["app"], "Rovo");
  EXPECT_EQ(about["version"], "0.6.1");
  // Compared with the running shell's own value, as it depends on the toolkit in use.
  EXPECT_EQ(about["shell"], harness.shell.app.shell_version);
  EXPECT_EQ(shown(*harness.call("about_info")), shown(*first));
  // The parsed checks above would pass in any key order, so the start of the raw text pins it.
  EXPECT_TRUE((*first)->text.starts_with(R"({"app":"Rovo","version":"0.6.1",)")) << (*first)->text;
}
