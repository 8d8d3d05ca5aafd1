// The page tests' stand-in of the shell's global object and of the clock,
// injected by the page host before the page's own scripts (test code only).
//
// Answers come from rules kept in session storage under "standin.rules", so
// that they hold from the page's first call after a reload: for a command,
// {"ok": value}, {"err": text} or {"hold": true}, or a list of those used in
// turn (the last one stays). A command without a rule is refused as the
// program refuses an unknown name. A held call waits until the test settles
// it with __standin.release(n, answer). A held rule may carry "first": rows
// handed to a caller that asks for a list's first rows (`options.first`) on
// a later task, as the program sends a long list's first rows ahead.
//
// Timers and Date.now run on a clock that only __clock.advance(ms) moves.
// The address "?noshell" leaves the global object out.
(function () {
  "use strict";
  var realSetTimeout = window.setTimeout.bind(window);

  // The clock.
  var RealDate = window.Date;
  var base = RealDate.now();
  var offset = 0;
  var timers = new Map();
  var nextTimer = 1;
  function now() { return base + offset; }
  function schedule(fn, delay, args, every) {
    var id = nextTimer++;
    var wait = Math.max(0, Number(delay) || 0);
    timers.set(id, { due: offset + wait, fn: fn, args: args, every: every ? Math.max(1, wait) : 0, id: id });
    return id;
  }
  window.setTimeout = function (fn, delay) { return schedule(fn, delay, Array.prototype.slice.call(arguments, 2), false); };
  window.setInterval = function (fn, delay) { return schedule(fn, delay, Array.prototype.slice.call(arguments, 2), true); };
  window.clearTimeout = window.clearInterval = function (id) { timers.delete(id); };
  function FakeDate() {
    var args = Array.prototype.slice.call(arguments);
    if (!(this instanceof FakeDate)) return new RealDate(now()).toString();
    if (args.length === 0) return new RealDate(now());
    return new (Function.prototype.bind.apply(RealDate, [null].concat(args)))();
  }
  FakeDate.prototype = RealDate.prototype;
  FakeDate.now = now;
  FakeDate.parse = RealDate.parse;
  FakeDate.UTC = RealDate.UTC;
  window.Date = FakeDate;

  function advance(ms) {
    var target = offset + Math.max(0, Number(ms) || 0);
    for (;;) {
      var next = null;
      timers.forEach(function (timer) {
        if (timer.due <= target && (!next || timer.due < next.due || (timer.due === next.due && timer.id < next.id)))
          next = timer;
      });
      if (!next) break;
      offset = Math.max(offset, next.due);
      if (next.every) next.due += next.every;
      else timers.delete(next.id);
      try {
        if (typeof next.fn === "function") next.fn.apply(window, next.args);
      } catch (error) {
        console.error(error);
      }
    }
    offset = target;
    return timers.size;
  }
  Object.defineProperty(window, "__clock", {
    value: Object.freeze({ advance: advance, now: now, pending: function () { return timers.size; } }),
  });

  // The shell.
  var rules = {};
  try { rules = JSON.parse(sessionStorage.getItem("standin.rules") || "{}") || {}; } catch (error) { rules = {}; }
  var used = {};
  var calls = [];
  var titles = [];

  function ruleFor(name) {
    var rule = rules[name];
    if (!Array.isArray(rule)) return rule;
    var index = used[name] || 0;
    used[name] = index + 1;
    return rule[Math.min(index, rule.length - 1)];
  }

  // Answers a call on a later task, as the program's answers come; its
  // state reads "answered" once the page has been handed the answer.
  function settle(call, answer) {
    if (call.state !== "held") return false;
    call.state = "releasing";
    realSetTimeout(function () {
      call.state = "answered";
      if (answer && Object.prototype.hasOwnProperty.call(answer, "err")) {
        call.answer = { err: answer.err };
        call.reject(answer.err);
      } else {
        call.answer = { ok: answer && answer.ok !== undefined ? answer.ok : null };
        call.resolve(answer && answer.ok !== undefined ? JSON.parse(JSON.stringify(answer.ok)) : null);
      }
    }, 0);
    return true;
  }

  function invoke(name, args, options) {
    var first = options && typeof options.first === "function" ? options.first : null;
    var call = {
      n: calls.length + 1, name: String(name),
      args: args === undefined || args === null ? {} : JSON.parse(JSON.stringify(args)), state: "held",
      first: !!first,
    };
    calls.push(call);
    return new Promise(function (resolve, reject) {
      call.resolve = resolve;
      call.reject = reject;
      if (call.name === "plugin:window|set_title") titles.push(call.args.title);
      var rule = ruleFor(call.name);
      if (rule === undefined && call.name.indexOf("plugin:") === 0) rule = { ok: null };
      if (rule === undefined) rule = { err: "command " + call.name + " not found" };
      if (rule && rule.hold) {
        if (first && Array.isArray(rule.first)) {
          var rows = JSON.parse(JSON.stringify(rule.first));
          realSetTimeout(function () { first(rows); }, 0);
        }
        return;
      }
      settle(call, rule);
    });
  }

  function view(call) {
    return { n: call.n, name: call.name, args: call.args, state: call.state, answer: call.answer, first: call.first };
  }

  Object.defineProperty(window, "__standin", {
    value: Object.freeze({
      // The calls so far, of one command or of all.
      calls: function (name) {
        return calls.filter(function (call) { return !name || call.name === name; }).map(view);
      },
      // Settles held call n with {ok: value} or {err: text}; false when it
      // was not held.
      release: function (n, answer) {
        var call = calls[n - 1];
        return !!call && settle(call, answer || { ok: null });
      },
      // Rules for this page from now on (the stored ones stay for reloads).
      rules: function (more) { Object.keys(more).forEach(function (name) { rules[name] = more[name]; used[name] = 0; }); },
      titles: function () { return titles.slice(); },
    }),
  });

  if (/[?&]noshell\b/.test(location.search)) return;
  var shell = Object.freeze({
    invoke: invoke,
    listen: function (event) { return invoke("plugin:event|listen", { event: event }).then(function () { return 0; }); },
    unlisten: function () {},
  });
  Object.defineProperty(window, "ScrivelaShell", { value: shell, enumerable: false });
})();
