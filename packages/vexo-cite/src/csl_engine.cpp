// citeproc-js inside JavaScriptCore. The machines live on a few threads of
// their own, one machine and context each, made when the threads start and
// kept for the process's life; the archive's styles and locales stay parsed
// in them, and each style's engine is kept and reset between calls
// (csl_driver.js). Callers hand their run to these threads and wait, so the
// thread a command runs on never pays for a cold machine. Items are read
// afresh for every call.
#include <jsc/jsc.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>

#include "csl_embedded.hpp"
#include "csl_text.hpp"
#include "vexo_cite/unicode.hpp"
#include "vexo_cite/csl.hpp"

#ifdef VEXO_CSL_SANITIZE
// JavaScriptCore makes some strings once per process and keeps them only in
// memory it maps itself, where LeakSanitizer does not look.
extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }
#endif

namespace vexo_cite::csl {

namespace {

// Noncharacters shared with csl_driver.js (the item reader keeps them out of
// the data): an entry's item tag, and the left margin of an entry.
constexpr std::string_view ENTRY_OPEN = "\xEF\xB7\x90";    // U+FDD0
constexpr std::string_view ENTRY_CLOSE = "\xEF\xB7\x91";   // U+FDD1
constexpr std::string_view MARGIN_OPEN = "\xEF\xB7\x92";   // U+FDD2
constexpr std::string_view MARGIN_CLOSE = "\xEF\xB7\x93";  // U+FDD3

// citeproc-js reads the ";" that ends "&amp;" or "&lt;" as punctuation and
// drops a full stop after it, so the processor sees one noncharacter per
// entity instead, and the entities are put back in its output.
struct Entity {
  std::string_view text;
  std::string_view placeholder;
};
constexpr Entity ENTITIES[] = {
    {"&amp;", "\xEF\xB7\x94"},   // U+FDD4
    {"&lt;", "\xEF\xB7\x95"},    // U+FDD5
    {"&gt;", "\xEF\xB7\x96"},    // U+FDD6
    {"&quot;", "\xEF\xB7\x97"},  // U+FDD7
};

// Applied to the JSON text of the items. For the HTML of `render_both`, an
// escaped quote goes back to a quote the processor can see: it pairs and
// localises quotes and title-cases the words inside them, as it does for the
// plain text, and `quotes_escaped` escapes what is left of them afterwards.
// `quote` is what an escaped quote becomes instead: '"' in a text, '\"' in
// JSON text.
std::string hide_entities(std::string text, std::string_view quote = {}) {
  if (text.find('&') == std::string::npos) return text;
  for (const auto& entity : ENTITIES) {
    bool is_quote = entity.text == "&quot;";
    text = text::replace_all(text, entity.text, is_quote && !quote.empty() ? quote : entity.placeholder);
  }
  return text;
}

// Escaped markup in a title is text, yet the styles that change case would
// change the words of a tag ("&lt;/I&gt;") and whatever a tag keeps from
// recasing in the plain text. So in the escaped items each tag citeproc-js
// reads as rich text goes to the processor inside a real "nocase" span, as
// placeholders it cannot pair or localise; an escaped "nocase" span is kept
// whole, its words with it, so the HTML keeps the case the text keeps.
// citeproc-js drops the real spans from its output.
constexpr std::string_view NOCASE_OPEN = "<span class=\"nocase\">";
constexpr std::string_view SPAN_CLOSE = "</span>";
constexpr std::string_view ESCAPED_NOCASE_OPEN = "&lt;span class=&quot;nocase&quot;&gt;";
constexpr std::string_view ESCAPED_SPAN_OPEN = "&lt;span";
constexpr std::string_view ESCAPED_SPAN_CLOSE = "&lt;/span&gt;";
constexpr std::string_view ESCAPED_RICH_TAGS[] = {
    "&lt;i&gt;",   "&lt;/i&gt;",   "&lt;b&gt;",   "&lt;/b&gt;",     "&lt;sup&gt;", "&lt;/sup&gt;",
    "&lt;sub&gt;", "&lt;/sub&gt;", "&lt;sc&gt;",  "&lt;/sc&gt;",   ESCAPED_SPAN_CLOSE,
    "&lt;span style=&quot;font-variant:small-caps;&quot;&gt;",
    "&lt;span style=&quot;font-variant: small-caps;&quot;&gt;",
    "&lt;span class=&quot;nodecor&quot;&gt;",
};

// Where the escaped span opened at `from` closes (after its close tag), or
// npos; spans inside it nest.
std::size_t escaped_span_end(std::string_view text, std::size_t from) {
  int depth = 0;
  for (std::size_t at = from; at < text.size();) {
    if (text.compare(at, ESCAPED_SPAN_OPEN.size(), ESCAPED_SPAN_OPEN) == 0) {
      ++depth;
      at += ESCAPED_SPAN_OPEN.size();
    } else if (text.compare(at, ESCAPED_SPAN_CLOSE.size(), ESCAPED_SPAN_CLOSE) == 0) {
      at += ESCAPED_SPAN_CLOSE.size();
      if (--depth == 0) return at;
    } else {
      ++at;
    }
  }
  return std::string_view::npos;
}

std::string kept_from_recasing(std::string_view escaped) {
  if (escaped.find("&lt;") == std::string_view::npos) return std::string(escaped);
  std::string out;
  out.reserve(escaped.size() + 32);
  auto protect = [&](std::string_view piece) {
    out += NOCASE_OPEN;
    out += hide_entities(std::string(piece), {});
    out += SPAN_CLOSE;
  };
  for (std::size_t at = 0; at < escaped.size();) {
    std::size_t tag = escaped.find("&lt;", at);
    if (tag == std::string_view::npos) {
      out.append(escaped, at);
      break;
    }
    out.append(escaped, at, tag - at);
    std::string_view rest = escaped.substr(tag);
    std::size_t length = 0;
    if (rest.starts_with(ESCAPED_NOCASE_OPEN)) {
      std::size_t end = escaped_span_end(escaped, tag);
      length = end == std::string_view::npos ? ESCAPED_NOCASE_OPEN.size() : end - tag;
    } else {
      for (std::string_view rich : ESCAPED_RICH_TAGS) {
        if (rest.starts_with(rich)) length = rich.size();
      }
    }
    if (length == 0) {
      out += "&lt;";
      at = tag + 4;
    } else {
      protect(rest.substr(0, length));
      at = tag + length;
    }
  }
  return out;
}

// Titles are where styles change case; other fields keep their text as it is.
bool is_title_field(std::string_view name) {
  return name.find("title") != std::string_view::npos || name == "shortTitle";
}

std::vector<Item> with_markup_kept_from_recasing(std::span<const Item> escaped) {
  std::vector<Item> items(escaped.begin(), escaped.end());
  for (auto& item : items) {
    if (!item.data.is_object()) continue;
    for (auto& [name, value] : item.data.items()) {
      if (value.is_string() && is_title_field(name)) value = kept_from_recasing(value.get_ref<const std::string&>());
    }
  }
  return items;
}

// The data's '<' and '>' reach the processor as placeholders, so every tag
// in its HTML is its own markup; a quote outside the tags is text.
std::string quotes_escaped(std::string_view html) {
  if (html.find('"') == std::string_view::npos) return std::string(html);
  std::string out;
  out.reserve(html.size() + 16);
  bool in_tag = false;
  for (char c : html) {
    if (c == '<') in_tag = true;
    if (c == '>') in_tag = false;
    if (c == '"' && !in_tag) {
      out += "&quot;";
    } else {
      out += c;
    }
  }
  return out;
}

std::string show_entities(std::string text) {
  if (text.find("\xEF\xB7") == std::string::npos) return text;
  for (const auto& entity : ENTITIES) text = text::replace_all(text, entity.placeholder, entity.text);
  return text;
}

// What citeproc-js prints where an item has no printed form.
constexpr std::string_view NO_FORM_ERROR = "[CSL STYLE ERROR: reference with no printed form.]";
constexpr std::string_view NO_FORM = "[NO_PRINTED_FORM]";

std::string without_markup(std::string_view html) {
  std::string out;
  bool in_tag = false;
  for (char c : html) {
    if (c == '<') in_tag = true;
    if (!in_tag && c != ' ') out += c;
    if (c == '>') in_tag = false;
  }
  return out;
}

// A citation whose items have no printed form is the empty text; an item
// without one in a cluster with others just drops out of it, with the
// delimiter that joined it. One pass per mark, so a long citation stays cheap.
std::string citation_text(std::string rendered, const StyleInfo& info, Format format) {
  bool marked = false;
  const std::string& delimiter = info.layout_delimiter;
  for (std::string_view mark : {NO_FORM_ERROR, NO_FORM}) {
    if (rendered.find(mark) == std::string::npos) continue;
    marked = true;
    std::string out;
    out.reserve(rendered.size());
    std::size_t from = 0;
    for (std::size_t at; (at = rendered.find(mark, from)) != std::string::npos;) {
      out.append(rendered, from, at - from);
      from = at + mark.size();
      if (!delimiter.empty() && rendered.compare(from, delimiter.size(), delimiter) == 0) {
        from += delimiter.size();
      } else if (!delimiter.empty() && out.ends_with(delimiter)) {
        out.resize(out.size() - delimiter.size());
      }
    }
    out.append(rendered, from);
    rendered = std::move(out);
  }
  rendered = show_entities(std::move(rendered));
  if (!marked) return rendered;
  std::string left = format == Format::Html ? without_markup(rendered) : rendered;
  std::erase(left, ' ');
  std::string frame = info.layout_prefix + info.layout_suffix;
  std::erase(frame, ' ');
  if (left.empty() || left == frame) return {};
  return rendered;
}

std::string trimmed(std::string_view piece) { return show_entities(std::string(unicode::trim(piece))); }

// Splits one tagged bibliography string into its item and its parts. The
// left margin counts as the first field only where the entry starts with it;
// elsewhere it stays in place, followed by a space as citeproc-js's text
// writer would put it.
std::optional<Entry> read_entry(std::string_view rendered, std::string_view fallback_item,
                                std::span<const Item> items) {
  std::string_view item = fallback_item;
  if (rendered.starts_with(ENTRY_OPEN)) {
    auto close = rendered.find(ENTRY_CLOSE);
    if (close != std::string_view::npos) {
      item = rendered.substr(ENTRY_OPEN.size(), close - ENTRY_OPEN.size());
      rendered.remove_prefix(close + ENTRY_CLOSE.size());
    }
  }
  std::size_t index = 0;
  if (item.empty() || item.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  for (char c : item) index = index * 10 + static_cast<std::size_t>(c - '0');
  if (index >= items.size()) return std::nullopt;

  Entry entry{items[index].id, std::nullopt, {}};
  if (rendered.find(NO_FORM_ERROR) != std::string_view::npos) return entry;

  std::string_view body = unicode::trim(rendered);
  if (body.starts_with(MARGIN_OPEN)) {
    auto close = body.find(MARGIN_CLOSE);
    if (close != std::string_view::npos) {
      auto first = trimmed(body.substr(MARGIN_OPEN.size(), close - MARGIN_OPEN.size()));
      if (!first.empty()) entry.first_field = std::move(first);
      body.remove_prefix(close + MARGIN_CLOSE.size());
    }
  }
  std::string content = text::replace_all(body, MARGIN_OPEN, "");
  content = text::replace_all(content, MARGIN_CLOSE, " ");
  entry.content = trimmed(content);
  return entry;
}

std::string exception_text(JSCContext* context) {
  JSCException* exception = jsc_context_get_exception(context);
  if (!exception) return "no result";
  char* text = jsc_exception_to_string(exception);
  std::string message = text ? text : "unknown error";
  g_free(text);
  jsc_context_clear_exception(context);
  return message;
}

class Engine {
 public:
  Engine() {
    machine_ = jsc_virtual_machine_new();
    context_ = jsc_context_new_with_virtual_machine(machine_);
  }
  ~Engine() {
    if (driver_) g_object_unref(driver_);
    g_object_unref(context_);
    g_object_unref(machine_);
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Loads citeproc-js and the driver; the error is the exception's text.
  std::expected<void, std::string> load() {
    // citeproc-js is a CommonJS module that logs its warnings to a console.
    if (!evaluate("var module = {exports: {}};"
                  "globalThis.console = {log: function () {}, warn: function () {}, error: function () {}};",
                  "prelude.js") ||
        !evaluate(embedded::citeproc(), "citeproc_commonjs.js") ||
        !evaluate("var CSL = module.exports;", "bind.js") || !evaluate(embedded::driver(), "csl_driver.js")) {
      return std::unexpected(exception_text(context_));
    }
    driver_ = jsc_context_get_value(context_, "scrivelaCsl");
    if (!driver_ || !jsc_value_is_object(driver_)) return std::unexpected("the driver did not load");
    return {};
  }

  // Calls a driver render method for the style with the given texts after
  // the style's key; its answer, or the exception's text.
  std::expected<std::string, std::string> render(const Style& style, const char* method,
                                                 std::initializer_list<std::string_view> arguments) {
    const Archive& archive = *style.archive;
    if (locales_serial_ != archive.locales_serial()) {
      if (!call("defineLocales", {locales_json(archive)})) return std::unexpected(exception_text(context_));
      locales_serial_ = archive.locales_serial();
    }
    std::string key = std::to_string(archive.serial()) + ":" + style.name;
    if (!styles_.contains(key)) {
      auto xml = archive.style_xml(style.name);
      if (!xml) return std::unexpected("the archive lost the style");
      if (!call("defineStyle", {key, *xml})) return std::unexpected(exception_text(context_));
      styles_.insert(key);
    }
    std::vector<std::string_view> all{key};
    all.insert(all.end(), arguments.begin(), arguments.end());
    auto answer = call(method, all);
    if (!answer) return std::unexpected(exception_text(context_));
    return std::move(*answer);
  }

 private:
  bool evaluate(std::string_view code, const char* uri) {
    JSCValue* result =
        jsc_context_evaluate_with_source_uri(context_, code.data(), static_cast<gssize>(code.size()), uri, 1);
    if (result) g_object_unref(result);
    return jsc_context_get_exception(context_) == nullptr;
  }

  // Calls a driver method with text arguments; its result as text, or
  // nothing when it threw (the exception stays on the context).
  std::optional<std::string> call(const char* method, std::span<const std::string_view> arguments) {
    // Each argument becomes a JavaScript string, copied by JavaScriptCore.
    std::vector<JSCValue*> parameters;
    for (const auto& argument : arguments) {
      GBytes* bytes = g_bytes_new_static(argument.data(), argument.size());
      parameters.push_back(jsc_value_new_string_from_bytes(context_, bytes));
      g_bytes_unref(bytes);
    }
    JSCValue* result = jsc_value_object_invoke_methodv(driver_, method, static_cast<guint>(parameters.size()),
                                                       parameters.data());
    for (JSCValue* parameter : parameters) g_object_unref(parameter);
    std::optional<std::string> text;
    if (jsc_context_get_exception(context_) == nullptr && result) {
      if (char* raw = jsc_value_is_undefined(result) ? nullptr : jsc_value_to_string(result)) {
        text = raw;
        g_free(raw);
      } else {
        text = std::string();
      }
    }
    if (result) g_object_unref(result);
    return text;
  }
  std::optional<std::string> call(const char* method, std::initializer_list<std::string_view> arguments) {
    return call(method, std::span<const std::string_view>(arguments.begin(), arguments.size()));
  }

  JSCVirtualMachine* machine_ = nullptr;
  JSCContext* context_ = nullptr;
  JSCValue* driver_ = nullptr;
  std::uint64_t locales_serial_ = 0;
  std::set<std::string> styles_;
};

thread_local std::unique_ptr<Engine> this_thread_engine;

Error failed(const Style& style, std::string_view message) {
  return Error::message("Citation style \"" + style.name + "\" could not be rendered: " + std::string(message));
}

// The items as the driver takes them: a JSON list whose ids are positions,
// the last item of each id standing for all of them.
std::string items_json(std::span<const Item> items, const std::vector<std::size_t>& kept) {
  std::string json = "[";
  bool first = true;
  for (std::size_t i : kept) {
    std::string data = items[i].data.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (!first) json += ',';
    first = false;
    json += "{\"id\":\"" + std::to_string(i) + "\"";
    if (data.size() > 2) {
      json += ',';
      json.append(data, 1, data.size() - 2);
    }
    json += '}';
  }
  json += ']';
  return json;
}

struct Prepared {
  std::vector<std::size_t> kept;  // positions of the items the processor gets
  std::string requests_json;
};

// The processor keeps one item per id; the last item with an id is it.
Result<Prepared> prepare(std::span<const Item> items, std::span<const Request> requests, bool html_locators) {
  std::unordered_map<std::string_view, std::size_t> last;
  for (std::size_t i = 0; i < items.size(); ++i) last[items[i].id] = i;
  Prepared prepared;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (last[items[i].id] == i) prepared.kept.push_back(i);
  }
  Json asked = Json::array();
  for (const auto& request : requests) {
    Json cites = Json::array();
    for (const auto& cite : request.cites) {
      if (cite.item >= items.size()) {
        return std::unexpected(Error::message("A citation names item " + std::to_string(cite.item) +
                                              ", and there are " + std::to_string(items.size()) + " items"));
      }
      Json one = {{"item", std::to_string(last[items[cite.item].id])}};
      if (cite.locator) {
        one["locator"] = cite.locator->text;
        one["label"] = cite.locator->label;
        if (html_locators) one["locatorHtml"] = hide_entities(cite.locator->html, "\"");
      }
      cites.push_back(std::move(one));
    }
    asked.push_back({{"cites", std::move(cites)}, {"note", request.note_number.value_or(0)}});
  }
  prepared.requests_json = hide_entities(asked.dump(-1, ' ', false, Json::error_handler_t::replace));
  return prepared;
}

std::expected<Engine*, std::string> thread_engine() {
  if (!this_thread_engine) {
    auto engine = std::make_unique<Engine>();
    if (auto loaded = engine->load(); !loaded) return std::unexpected(loaded.error());
    this_thread_engine = std::move(engine);
  }
  return this_thread_engine.get();
}

// Calls the driver on this thread's engine; its answer, or the error text.
std::expected<std::string, std::string> call_driver(const Style& style, const char* method,
                                                    std::initializer_list<std::string_view> arguments) {
  auto engine = thread_engine();
  if (!engine) return std::unexpected(engine.error());
  auto answer = (*engine)->render(style, method, arguments);
  // A context that threw may hold half-made state: the next call starts anew.
  if (!answer) this_thread_engine.reset();
  return answer;
}

// JavaScriptCore tunes its tiers for long-running pages; a render is short,
// and its top tier spends more compiling than it wins back in one. A setting
// of the process's own environment (JSC_useFTLJIT) is left as it is.
void tune_javascriptcore() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!std::getenv("JSC_useFTLJIT")) jsc_options_set_boolean("useFTLJIT", FALSE);
  });
}

// The threads that hold the machines. Renders go to whichever is free;
// warm-ups go to each of them, so that every machine is ready.
class EngineThreads {
 public:
  static constexpr std::size_t COUNT = 2;

  // Started on first use and never stopped: the machines outlive every caller.
  static EngineThreads& shared() {
    static EngineThreads* threads = [] {
      tune_javascriptcore();
      auto* made = new EngineThreads;
      for (std::size_t i = 0; i < COUNT; ++i) std::thread([made, i] { made->work(i); }).detach();
      return made;
    }();
    return *threads;
  }

  void on_any(std::function<void()> job) {
    {
      std::lock_guard held(lock_);
      any_.push_back(std::move(job));
    }
    ready_.notify_all();
  }

  void on_each(const std::function<void()>& job) {
    {
      std::lock_guard held(lock_);
      for (auto& own : own_) own.push_back(job);
    }
    ready_.notify_all();
  }

  // Like on_each, but each thread takes the job only when no render waits.
  void on_each_when_idle(const std::function<void()>& job) {
    {
      std::lock_guard held(lock_);
      for (auto& idle : idle_) idle.push_back(job);
    }
    ready_.notify_all();
  }

  // Runs the job on an engine thread and waits for its result.
  template <class Job>
  auto run(Job job) -> std::invoke_result_t<Job&> {
    std::packaged_task<std::invoke_result_t<Job&>()> task(std::move(job));
    auto result = task.get_future();
    on_any([&task] { task(); });
    return result.get();
  }

  // Runs both jobs, each on whichever engine thread is free, and waits for both.
  template <class Job>
  auto run_pair(Job first, Job second) -> std::pair<std::invoke_result_t<Job&>, std::invoke_result_t<Job&>> {
    std::packaged_task<std::invoke_result_t<Job&>()> one(std::move(first));
    std::packaged_task<std::invoke_result_t<Job&>()> two(std::move(second));
    auto first_result = one.get_future();
    auto second_result = two.get_future();
    on_any([&one] { one(); });
    on_any([&two] { two(); });
    // Both waits come before either result is read: the jobs use the caller's texts.
    first_result.wait();
    second_result.wait();
    return {first_result.get(), second_result.get()};
  }

 private:
  EngineThreads() = default;

  void work(std::size_t index) {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock held(lock_);
        ready_.wait(held, [&] { return !own_[index].empty() || !any_.empty() || !idle_[index].empty(); });
        // A thread's own warm-up comes before shared work, so no render meets
        // a half-made machine when a ready one was promised; the rest of the
        // warm-up only fills the time no render wants.
        auto& from = !own_[index].empty() ? own_[index] : !any_.empty() ? any_ : idle_[index];
        job = std::move(from.front());
        from.pop_front();
      }
      job();
    }
  }

  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> any_;
  std::array<std::deque<std::function<void()>>, COUNT> own_;
  std::array<std::deque<std::function<void()>>, COUNT> idle_;
};

// The steps of the driver's warm-up after its first (csl_driver.js `warm`).
constexpr int WARM_STEPS = 6;

Result<Json> parsed_answer(const Style& style, const std::expected<std::string, std::string>& answer) {
  if (!answer) return std::unexpected(failed(style, answer.error()));
  try {
    return Json::parse(*answer);
  } catch (const Json::exception& e) {
    return std::unexpected(failed(style, e.what()));
  }
}

Result<Json> run(const Style& style, const char* method, std::initializer_list<std::string_view> arguments) {
  // The texts stay the caller's: it waits until the engine thread is done with them.
  return parsed_answer(style, EngineThreads::shared().run([&] { return call_driver(style, method, arguments); }));
}

std::vector<std::string> read_citations(const Json& citations, const StyleInfo& info, Format format) {
  std::vector<std::string> texts;
  if (!citations.is_array()) return texts;
  texts.reserve(citations.size());
  for (const auto& citation : citations) {
    std::string text = citation.is_string() ? citation.get<std::string>() : "";
    if (format == Format::Html) text = quotes_escaped(text);
    texts.push_back(citation_text(std::move(text), info, format));
  }
  return texts;
}

std::vector<Entry> read_bibliography(const Json& strings, const Json& ids, std::span<const Item> items,
                                     bool escape_quotes) {
  std::vector<Entry> entries;
  std::size_t position = 0;
  for (const auto& rendered : strings) {
    // Only the numeric styles' "no printed form" entries come untagged;
    // their strings line up with entry_ids, so the id is taken from there.
    std::string fallback =
        position < ids.size() && ids[position].is_string() ? ids[position].get<std::string>() : "";
    ++position;
    if (!rendered.is_string()) continue;
    const std::string& text = rendered.get_ref<const std::string&>();
    if (auto entry = read_entry(escape_quotes ? quotes_escaped(text) : text, fallback, items)) {
      entries.push_back(std::move(*entry));
    }
  }
  return entries;
}

Error dependent(const Style& style) {
  return Error::message("Citation style \"" + style.name + "\" needs a parent style");
}

}  // namespace

Result<DriverInput> driver_input(std::span<const Item> raw, std::span<const Item> escaped,
                                 std::span<const Request> requests) {
  bool same_ids = raw.size() == escaped.size();
  for (std::size_t i = 0; same_ids && i < raw.size(); ++i) same_ids = raw[i].id == escaped[i].id;
  if (!same_ids) return std::unexpected(Error::message("The escaped items are not the raw items' ids"));
  auto prepared = prepare(raw, requests, true);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  return DriverInput{hide_entities(items_json(raw, prepared->kept)),
                     hide_entities(items_json(with_markup_kept_from_recasing(escaped), prepared->kept), "\\\""),
                     std::move(prepared->requests_json)};
}

Result<Renderings> render_both(const Style& style, std::span<const Item> raw, std::span<const Item> escaped,
                               std::span<const Request> requests, bool html_citations) {
  if (style.info.dependent) return std::unexpected(dependent(style));
  auto input = driver_input(raw, escaped, requests);
  if (!input) return std::unexpected(std::move(input.error()));
  // The text and the HTML are written on two engines at once, each from the
  // same registry it sets up itself: that setup is the smaller part of a run.
  // Without HTML citations the plain citations are split between the two.
  std::string_view flag = html_citations ? "1" : "";
  auto half = [&](std::string_view part) {
    return [&, part] {
      return call_driver(style, "renderBoth",
                         {input->items_json, input->html_items_json, input->requests_json, flag, part});
    };
  };
  auto [text_answer, html_answer] = EngineThreads::shared().run_pair(half("text"), half("html"));
  auto text_half = parsed_answer(style, text_answer);
  if (!text_half) return std::unexpected(std::move(text_half.error()));
  auto html_half = parsed_answer(style, html_answer);
  if (!html_half) return std::unexpected(std::move(html_half.error()));

  Renderings renderings;
  renderings.text.citations = read_citations((*text_half)["citations"], style.info, Format::Text);
  // The HTML half may have written the later plain citations (csl_driver.js).
  if (html_half->contains("citationsRest")) {
    auto rest = read_citations((*html_half)["citationsRest"], style.info, Format::Text);
    std::move(rest.begin(), rest.end(), std::back_inserter(renderings.text.citations));
  }
  renderings.html.citations = read_citations((*html_half)["citationsHtml"], style.info, Format::Html);
  const Json& text = (*text_half)["bibliography"];
  if (text["entries"].is_array()) {
    renderings.text.bibliography = read_bibliography(text["entries"], text["entryIds"], raw, false);
  }
  const Json& html = (*html_half)["bibliographyHtml"];
  if (html["entries"].is_array()) {
    renderings.html.bibliography = read_bibliography(html["entries"], html["entryIds"], raw, true);
  }
  return renderings;
}

std::shared_future<void> warm_up(const Archive& archive, std::vector<std::string> styles) {
  auto left = std::make_shared<std::atomic<std::size_t>>(EngineThreads::COUNT);
  auto done = std::make_shared<std::promise<void>>();
  std::shared_future<void> warmed = done->get_future().share();
  auto step = [&archive, styles](int number) {
    return [&archive, styles, number] {
      std::string text = std::to_string(number);
      for (const auto& name : styles) {
        // A style that cannot be made ready now fails again, with its
        // sentence, when it is asked for.
        auto style = find_style(archive, name);
        if (style && !style->info.dependent) (void)call_driver(*style, "warm", {text});
      }
    };
  };
  // The first step makes each engine ready for a render; the later ones
  // make it quick, one at a time between the renders asked for meanwhile.
  EngineThreads& threads = EngineThreads::shared();
  threads.on_each(step(0));
  for (int number = 1; number <= WARM_STEPS; ++number) threads.on_each_when_idle(step(number));
  threads.on_each_when_idle([left, done] {
    if (--*left == 0) done->set_value();
  });
  return warmed;
}

Result<Rendering> render(const Style& style, std::span<const Item> items, std::span<const Request> requests,
                         Format format) {
  if (style.info.dependent) return std::unexpected(dependent(style));
  auto prepared = prepare(items, requests, false);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  auto parsed = run(style, "render",
                    {hide_entities(items_json(items, prepared->kept)), prepared->requests_json,
                     format == Format::Html ? "html" : "text"});
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  Rendering rendering;
  rendering.citations = read_citations((*parsed)["citations"], style.info, format);
  if ((*parsed)["bibliography"].is_array()) {
    rendering.bibliography = read_bibliography((*parsed)["bibliography"], (*parsed)["entryIds"], items, false);
  }
  return rendering;
}

}  // namespace vexo_cite::csl
