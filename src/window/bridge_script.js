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

  function invoke(name, args) {
    if (!channel) return Promise.reject(new Error("This needs the desktop application."));
    var message;
    try {
      message = JSON.stringify({
        name: String(name),
        args: args === undefined || args === null ? {} : args,
        key: key,
      });
    } catch (error) {
      return Promise.reject(String(error));
    }
    return channel.postMessage(message).then(function (line) {
      var answer = JSON.parse(line);
      if (Object.prototype.hasOwnProperty.call(answer, "ok")) return answer.ok;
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

  var shell = Object.freeze({ invoke: invoke, listen: listen, unlisten: unlisten });
  Object.defineProperty(window, "ScrivelaShell", { value: shell, enumerable: false });
  Object.defineProperty(window, "__scrivelaShellEmit", { value: emit, enumerable: false });
})();
