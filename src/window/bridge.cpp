#include "window/bridge.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core/arguments.hpp"
#include "core/json_out.hpp"
#include "vexo_cite/random.hpp"
#include "vexo_platform/toolkit.hpp"
#include "window/bridge_rows.hpp"
#include "window/bridge_text.hpp"
#include "window/main_loop.hpp"
#include "window/pages.hpp"

namespace scrivela::window::bridge {

namespace {

constexpr const char* HANDLER = "scrivela";
constexpr const char* SCRIPT_RESOURCE = "/org/kestrovane/cite/shell/bridge.js";
// Where the script takes the key its calls carry.
constexpr std::string_view KEY_PLACEHOLDER = "@SCRIVELA_CALL_KEY@";

// What the bridge keeps for its one window, for the life of the process.
struct State {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  Dispatcher* dispatcher = nullptr;
  std::set<std::string, std::less<>> listened;  // "resize", "focus"
  guint32 last_press_time = GDK_CURRENT_TIME;
  int width = -1, height = -1;
  bool program_load = false;  // the next navigation is the program's own
  std::string key;            // what only the top frame's script sends
  bridge_rows::Memory rows;   // the list answers last sent, for the next ones
};

// A call whose array answer goes as rows: the page's script holds the rows
// stamped `held` of the same command (0: none).
struct RowsWanted {
  bridge_rows::Memory* memory = nullptr;
  std::string command;
  std::uint64_t held = 0;
  std::size_t head = 0;  // a whole array may go as this many rows first
};

// The most rows the script may ask to have first.
constexpr std::uint64_t MOST_HEAD_ROWS = 10000;

// One call's reply: kept until it is given, exactly once, on the main thread.
class Pending {
 public:
  Pending(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  // The last holder may be a command's thread; WebKit's objects are let go
  // on the main thread only.
  ~Pending() {
    auto release = [reply = reply_, context = context_] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    if (vexo_platform::toolkit::started_here()) release();
    else GlibMainLoop::invoke(release);
  }
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

  void answer_as_rows(RowsWanted wanted) { rows_ = std::move(wanted); }

  void give(Reply reply) {
    std::optional<std::string> as_rows;
    if (rows_.memory && reply)
      as_rows = rows_.memory->line(rows_.command, rows_.held, std::move(reply->text), rows_.head);
    if (as_rows) give_line(*as_rows);  // not through a copy: it may be megabytes
    else give_line(scrivela::answer_line(reply));
  }

  void give_line(std::string_view answer) {
    const std::string line = bridge_text::ascii_only(answer);
    // An ASCII line takes the one-byte path; the C string form always widens.
    GBytes* bytes = g_bytes_new_static(line.data(), line.size());
    JSCValue* value = jsc_value_new_string_from_bytes(context_, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  RowsWanted rows_;
};

void emit(State& state, const char* event, const std::string& payload) {
  if (!state.listened.contains(event)) return;
  std::string script = "window.__scrivelaShellEmit && window.__scrivelaShellEmit(";
  json_out::string(script, event);
  script += "," + payload + ");";
  webkit_web_view_evaluate_javascript(state.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto& state = *static_cast<State*>(data);
  if (event->width != state.width || event->height != state.height) {
    state.width = event->width;
    state.height = event->height;
    emit(state, "resize",
         "{\"width\":" + std::to_string(event->width) + ",\"height\":" + std::to_string(event->height) + "}");
  }
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  emit(*static_cast<State*>(data), "focus", "true");
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  emit(*static_cast<State*>(data), "focus", "false");
  return FALSE;
}

gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  static_cast<State*>(data)->last_press_time = event->time;
  return FALSE;
}

// The window's own operations the page may use, by the names it calls them.
constexpr std::array<Param, 1> TITLE{{{"title", ArgType::text}}};
constexpr std::array<Param, 1> EVENT{{{"event", ArgType::text}}};

Reply window_operation(State& state, std::string_view name, const vexo_cite::Json& arguments) {
  GtkWindow* window = state.window;
  if (name == "plugin:window|set_title") {
    auto args = take_args(name, TITLE, arguments);
    if (!args) return failure(args.error());
    gtk_window_set_title(window, args->text(0).c_str());
    return ok_null();
  }
  if (name == "plugin:window|minimize") {
    gtk_window_iconify(window);
    return ok_null();
  }
  if (name == "plugin:window|toggle_maximize") {
    if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
    else gtk_window_maximize(window);
    return ok_null();
  }
  if (name == "plugin:window|close") {
    // After the answer has left: closing takes the page with it.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, [](gpointer w) -> gboolean {
      gtk_window_close(GTK_WINDOW(w));
      return G_SOURCE_REMOVE;
    }, g_object_ref(window), g_object_unref);
    return ok_null();
  }
  if (name == "plugin:window|start_dragging") {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window)));
    int x = 0, y = 0;
    gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    gtk_window_begin_move_drag(window, 1, x, y, state.last_press_time);
    return ok_null();
  }
  if (name == "plugin:window|is_maximized") return ok_flag(gtk_window_is_maximized(window));
  if (name == "plugin:event|listen") {
    auto args = take_args(name, EVENT, arguments);
    if (!args) return failure(args.error());
    const std::string& event = args->text(0);
    if (event != "resize" && event != "focus") return failure("no window event is called " + event);
    state.listened.insert(event);
    return ok_null();
  }
  return failure(std::string(name) + " is not allowed for the window \"main\"");
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto& state = *static_cast<State*>(data);
  auto pending = std::make_shared<Pending>(reply, jsc_value_get_context(value));

  // The page of this view on the program's scheme, and nothing else.
  const char* uri = webkit_web_view_get_uri(state.view);
  if (!uri || !is_own_page(uri)) {
    pending->give(failure(std::string(REFUSED)));
    return TRUE;
  }
  vexo_cite::Json message;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    const bool too_deep = call_too_deep(text);
    if (!too_deep) message = vexo_cite::Json::parse(text, nullptr, false);
    g_free(text);
    if (too_deep) {
      pending->give(failure(std::string(TOO_DEEP)));
      return TRUE;
    }
  }
  // Any frame of the page can post to the handler; only the script injected
  // into the top frame knows the key.
  const auto key = message.is_object() ? message.find("key") : message.end();
  if (state.key.empty() || key == message.end() || !key->is_string() ||
      key->get_ref<const std::string&>() != state.key) {
    pending->give(failure(std::string(REFUSED)));
    return TRUE;
  }
  if (!message.is_object() || !message.contains("name") || !message["name"].is_string()) {
    pending->give(failure("a call is a JSON object with the command's name and its arguments"));
    return TRUE;
  }
  const std::string name = message["name"].get<std::string>();
  vexo_cite::Json args = message.contains("args") ? message["args"] : vexo_cite::Json::object();

  if (name.starts_with("plugin:")) {
    pending->give(window_operation(state, name, args));
    return TRUE;
  }
  const bool takes_rows = bridge_rows::takes_rows(name, args.is_object() && args.empty());
  // The rest of an array whose first rows went alone: from the rows kept,
  // without the command again.
  const auto rest = message.find("rest");
  if (rest != message.end()) {
    const auto from = message.find("from");
    std::optional<std::string> line;
    if (takes_rows && rest->is_number_unsigned() && from != message.end() && from->is_number_unsigned())
      line = state.rows.rest(name, rest->get<std::uint64_t>(), from->get<std::size_t>());
    if (line) pending->give_line(*line);
    else pending->give(failure("the rows asked for are no longer kept"));
    return TRUE;
  }
  // The script asks for rows with the stamp of those it holds, and may ask
  // for a whole array's first rows alone.
  const auto held = message.find("rows");
  if (held != message.end() && held->is_number_unsigned() && takes_rows) {
    const auto head = message.find("head");
    const std::uint64_t first =
        head != message.end() && head->is_number_unsigned() ? std::min(head->get<std::uint64_t>(), MOST_HEAD_ROWS) : 0;
    pending->answer_as_rows({&state.rows, name, held->get<std::uint64_t>(), static_cast<std::size_t>(first)});
  }
  Call call;
  call.name = name;
  call.args = std::move(args);
  call.caller = Caller{gtk_widget_get_toplevel(GTK_WIDGET(state.view))};
  call.respond = [pending](Reply answer) {
    GlibMainLoop::invoke([pending, answer = std::move(answer)]() mutable { pending->give(std::move(answer)); });
  };
  if (!state.dispatcher->dispatch(std::move(call))) pending->give(failure(unknown_command(name)));
  return TRUE;
}

bool is_allowed_navigation(std::string_view uri) {
  return is_own_page(uri) || uri == "about:blank" || uri == "about:srcdoc";
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto& state = *static_cast<State*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (std::exchange(state.program_load, false) || (uri && is_allowed_navigation(uri))) return FALSE;
  // Links leave through the browser, never in this view. Only the scheme is
  // told: the address may carry what the page had no business sending.
  const std::string_view address = uri ? uri : "";
  std::fprintf(stderr, "Scrivela: the page may not leave for a %.*s: address\n",
               static_cast<int>(address.substr(0, address.find(':')).size()), address.data());
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

std::string resource_text(const char* path) {
  GBytes* bytes = g_resources_lookup_data(path, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data ? data : "", size);
  g_bytes_unref(bytes);
  return text;
}

// 128 random bits as hex: a key no frame can guess.
std::string fresh_key() {
  std::array<unsigned char, 16> noise{};
  if (!vexo_cite::random::fill(noise)) {
    // Without randomness no call could be told apart: none is answered.
    std::fprintf(stderr, "Scrivela: no random bytes for the page's key\n");
    return {};
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : noise) {
    key += HEX[b >> 4];
    key += HEX[b & 15];
  }
  return key;
}

State* state_of(const Window& window) {
  return static_cast<State*>(g_object_get_data(G_OBJECT(window.view), "scrivela-bridge"));
}

}  // namespace

bool is_own_page(std::string_view uri) {
  const std::string prefix = std::string(pages::ORIGIN) + "/";
  return uri.starts_with(prefix);
}

void attach(const Window& window, Dispatcher& dispatcher) {
  auto* state = new State();
  state->window = window.window;
  state->view = window.view;
  state->dispatcher = &dispatcher;
  g_object_set_data(G_OBJECT(window.view), "scrivela-bridge", state);

  pages::register_resources();
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(window.view);
  state->key = fresh_key();
  std::string source = resource_text(SCRIPT_RESOURCE);
  if (const auto at = source.find(KEY_PLACEHOLDER); at != std::string::npos)
    source.replace(at, KEY_PLACEHOLDER.size(), state->key);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + HANDLER).c_str(),
                   G_CALLBACK(on_message), state);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, HANDLER, nullptr);

  g_signal_connect(window.view, "decide-policy", G_CALLBACK(on_decide_policy), state);
  g_signal_connect(window.view, "create", G_CALLBACK(on_create), state);
  g_signal_connect(window.view, "button-press-event", G_CALLBACK(on_press), state);
  g_signal_connect(window.window, "configure-event", G_CALLBACK(on_configure), state);
  g_signal_connect(window.window, "focus-in-event", G_CALLBACK(on_focus_in), state);
  g_signal_connect(window.window, "focus-out-event", G_CALLBACK(on_focus_out), state);
}

void load_page(const Window& window, const Configuration& configuration) {
  State* state = state_of(window);
#ifdef SCRIVELA_TEST_HOOKS
  // Test builds only: a page under another address, to show it is refused.
  if (const char* base = std::getenv("SCRIVELA_TEST_FOREIGN_BASE"); base && *base) {
    state->program_load = true;
    webkit_web_view_load_html(window.view, "<!DOCTYPE html><title>Elsewhere</title><p>Another page</p>", base);
    return;
  }
#endif
  (void)state;
  const std::string page = std::string(pages::ORIGIN) + "/" + configuration.page;
  webkit_web_view_load_uri(window.view, page.c_str());
}

}  // namespace scrivela::window::bridge
