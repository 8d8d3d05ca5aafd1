// The shell's one global object, injected into the top frame before the
// page's own scripts. Calls travel as JSON text and come back as the line
// {"ok":value} or {"err":"text"}, parsed here so objects keep their key order
// and a failure rejects with its bare text.
//
// The message handler is there in every frame, so each call carries the key
// the program wrote into this script (in place of the placeholder below). Only
// this closure holds it: a frame the script was not injected into cannot.
(function () {
  "use strict";
  var key = "@SCRIVELA_CALL_KEY@";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.scrivela;
  var listeners = { resize: new Map(), focus: new Map() };
  var nextId = 1;

  var has = function (object, name) { return Object.prototype.hasOwnProperty.call(object, name); };

  // The rows of each list command's last answer, with the program's stamp
  // for them: a read of the same list again gets only the rows that changed,
  // and the others stay the very objects answered before. Rows are frozen,
  // so what is kept is what was answered.
  var heldRows = new Map();

  function freeze(value) {
    if (value === null || typeof value !== "object" || Object.isFrozen(value)) return value;
    Object.freeze(value);
    for (var name in value) if (has(value, name)) freeze(value[name]);
    return value;
  }

  function withoutArguments(args) {
    if (args === undefined || args === null) return true;
    if (typeof args !== "object" || Array.isArray(args)) return false;
    for (var name in args) if (has(args, name)) return false;
    return true;
  }

  // The array a line with rows stands for; null when it needs rows no
  // longer held.
  function rowsOf(name, answer) {
    var rows;
    if (has(answer, "reuse")) {
      var reuse = answer.reuse;
      var held = heldRows.get(name);
      if (!held || held.stamp !== reuse.base) return null;
      rows = [];
      var fresh = 0;
      for (var i = 0; i + 1 < reuse.runs.length; i += 2) {
        var first = reuse.runs[i], count = reuse.runs[i + 1];
        for (var k = 0; k < count; k++)
          rows.push(first < 0 ? freeze(reuse.fresh[fresh++]) : held.rows[first + k]);
      }
      heldRows.set(name, { stamp: reuse.stamp, rows: rows });
    } else {
      rows = answer.ok;
      for (var j = 0; j < rows.length; j++) freeze(rows[j]);
      heldRows.set(name, { stamp: answer.stamp, rows: rows });
    }
    // The caller's own array: it may sort it.
    return rows.slice();
  }

  // The rows asked for first when the caller wants them before the rest:
  // more than a window shows in either layout.
  var HEAD_ROWS = 200;

  function post(message) {
    return channel.postMessage(message).then(function (line) { return JSON.parse(line); });
  }

  // Two frames, so that rows drawn now are shown before more work arrives;
  // a page that is not being drawn waits only a moment.
  function afterFrames() {
    return new Promise(function (resolve) {
      var timer = setTimeout(resolve, 100);
      requestAnimationFrame(function () {
        requestAnimationFrame(function () {
          clearTimeout(timer);
          resolve();
        });
      });
    });
  }

  // A whole array sent in two: its first rows, handed to `first` at once,
  // then the rest, asked for once they are drawn. The answer is the same
  // array, its first rows the very objects `first` got, unless another read
  // replaced the rows kept for the rest: then it is read again whole.
  function withRest(listed, name, args, answer) {
    var head = answer.ok;
    for (var i = 0; i < head.length; i++) freeze(head[i]);
    return { head: head, rows: afterFrames().then(function () {
      return post(JSON.stringify({ name: listed, args: {}, key: key, rest: answer.stamp, from: head.length }));
    }).then(function (more) {
      // Rows another read replaced meanwhile: read again whole.
      if (!has(more, "ok") || !Array.isArray(more.ok)) return invoke(name, args, true, null);
      var rows = head.concat(more.ok);
      for (var j = head.length; j < rows.length; j++) freeze(rows[j]);
      heldRows.set(listed, { stamp: answer.stamp, rows: rows });
      return rows.slice();
    }) };
  }

  function invoke(name, args, again, first) {
    if (!channel) return Promise.reject(new Error("This needs the desktop application."));
    var message;
    var listed = withoutArguments(args) ? String(name) : null;
    try {
      var call = {
        name: String(name),
        args: args === undefined || args === null ? {} : args,
        key: key,
      };
      if (listed !== null) {
        var held = again ? null : heldRows.get(listed);
        call.rows = held ? held.stamp : 0;
        if (first) call.head = HEAD_ROWS;
      }
      message = JSON.stringify(call);
    } catch (error) {
      return Promise.reject(String(error));
    }
    return post(message).then(function (answer) {
      if (listed !== null && has(answer, "rest") && has(answer, "stamp")) {
        var parts = withRest(listed, name, args, answer);
        try {
          first(parts.head.slice());
        } catch (error) {
          console.error(error);
        }
        return parts.rows;
      }
      if (listed !== null && (has(answer, "reuse") || has(answer, "stamp"))) {
        var rows = rowsOf(listed, answer);
        // Only list commands, which change nothing, come as rows: one whose
        // rows were let go is read again whole.
        return rows !== null ? rows : invoke(name, args, true, null);
      }
      if (has(answer, "ok")) return answer.ok;
      throw answer.err;
    });
  }

  // Answers an id for unlisten.
  function listen(event, handler) {
    if (!Object.prototype.hasOwnProperty.call(listeners, event) || typeof handler !== "function")
      return Promise.reject("only \"resize\" and \"focus\" can be listened to, with a function");
    return invoke("plugin:event|listen", { event: event }).then(function () {
      var id = nextId++;
      listeners[event].set(id, handler);
      return id;
    });
  }

  function unlisten(id) {
    listeners.resize.delete(id);
    listeners.focus.delete(id);
  }

  function emit(event, payload) {
    var set = listeners[event];
    if (!set) return;
    set.forEach(function (handler) {
      try {
        handler({ event: event, payload: payload });
      } catch (error) {
        console.error(error);
      }
    });
  }

  // `options.first`, for a list command: a function given the answer's
  // first rows as soon as they are there, when the list is long enough to
  // come in two; the answer is the whole list all the same.
  var shell = Object.freeze({
    invoke: function (name, args, options) {
      var first = options && typeof options.first === "function" ? options.first : null;
      return invoke(name, args, false, first);
    },
    listen: listen,
    unlisten: unlisten,
  });
  Object.defineProperty(window, "ScrivelaShell", { value: shell, enumerable: false });
  Object.defineProperty(window, "__scrivelaShellEmit", { value: emit, enumerable: false });
})();
