// Account: the page's side of the Kestrovane account, shared by the suite's
// applications. It signs in through the system browser with a proof key,
// asks who is signed in, remembers the last answer for offline use and signs
// out. The token never reaches the page: the native side keeps it and makes
// every call that carries it. Nothing here writes the code, the verifier or
// the state anywhere.
(function () {
  "use strict";

  // The account site when settings name none; connect-src allows it too.
  var DEFAULT_SITE = "https://kestrovane.com";

  var ENDED_REASON = "The site no longer recognises this device.";
  var NO_STREAMING = "This site does not serve streaming.";

  // Why the site ended the session, and why streaming is not offered: read,
  // never consumed, and both forgotten when the page loads again.
  var ended = null;
  var streamingOff = null;

  function invoke(command, args) {
    var shell = window.ScrivelaShell;
    if (!shell || typeof shell.invoke !== "function") return Promise.reject(new Error("this needs the desktop app"));
    try {
      return Promise.resolve(shell.invoke(command, args || {}));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  function isRecord(value) {
    return value !== null && typeof value === "object" && !Array.isArray(value);
  }

  function textOf(value) {
    return typeof value === "string" ? value : "";
  }

  function reason(text) {
    return { reason: text, at: Date.now() };
  }

  function copy(value) {
    return value ? { reason: value.reason, at: value.at } : null;
  }

  function isSuccess(status) {
    return status >= 200 && status <= 299;
  }

  // ---- Site and names

  async function site() {
    var value;
    try {
      value = await invoke("get_setting", { key: "accountSite" });
    } catch (error) {
      return DEFAULT_SITE;
    }
    if (typeof value !== "string") return DEFAULT_SITE;
    // A value of nothing but blanks and slashes names no site, as the native
    // side reads it too.
    var trimmed = value.trim().replace(/\/+$/, "");
    return trimmed || DEFAULT_SITE;
  }

  function displayName(account) {
    if (!isRecord(account)) return "";
    var name = textOf(account.name).trim();
    if (name) return name;
    var username = textOf(account.username).trim();
    var at = username.indexOf("@");
    return at >= 0 ? username.slice(0, at) : username;
  }

  // The platform's name for the device label: the user-agent platform when
  // the browser reports one, else the first word of navigator.platform.
  function platformName() {
    var data = navigator.userAgentData;
    if (data && typeof data.platform === "string" && data.platform.trim()) return data.platform.trim();
    var words = String(navigator.platform || "").trim().split(/\s+/);
    return words[0] || "a computer";
  }

  // ---- Proof key

  function base64url(bytes) {
    var binary = "";
    for (var i = 0; i < bytes.length; i++) binary += String.fromCharCode(bytes[i]);
    return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  }

  function randomText(length) {
    var bytes = new Uint8Array(length);
    crypto.getRandomValues(bytes);
    return base64url(bytes);
  }

  async function challengeOf(verifier) {
    var digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(verifier));
    return base64url(new Uint8Array(digest));
  }

  // ---- The remembered account

  async function remembered() {
    try {
      var keys = ["accountState", "accountCache"];
      for (var i = 0; i < keys.length; i++) {
        var value = await invoke("get_setting", { key: keys[i] });
        if (isRecord(value)) return value;
      }
    } catch (error) {
      return null;
    }
    return null;
  }

  async function refresh() {
    var reply;
    try {
      reply = await invoke("account_whoami");
    } catch (error) {
      return remembered();
    }
    var status = isRecord(reply) ? Number(reply.status) || 0 : 0;
    // No token: nothing was asked.
    if (status === 0) return null;
    if (status === 401) {
      // The native side has already forgotten the token and the remembered keys.
      ended = reason(ENDED_REASON);
      return null;
    }
    if (!isSuccess(status)) return remembered();
    ended = null;
    var account = isRecord(reply.body) ? reply.body : {};
    try {
      await invoke("set_setting", {
        key: "accountState",
        value: { username: textOf(account.username), name: textOf(account.name), at: Date.now() },
      });
    } catch (error) {
      return remembered();
    }
    return account;
  }

  async function whoAmI() {
    return displayName(await refresh()) || null;
  }

  // ---- Signing in and out

  function nativeText(error, fallback) {
    if (typeof error === "string") return error;
    if (error instanceof Error && error.message) return error.message;
    return fallback;
  }

  async function signIn(app, appName, options) {
    var onStep = options && typeof options.onStep === "function" ? options.onStep : function () {};
    var base = await site();
    var port = await invoke("begin_sign_in");
    var redirect = "http://127.0.0.1:" + port + "/callback";
    // Made fresh for every attempt and kept only in this call.
    var verifier = randomText(32);
    var challenge = await challengeOf(verifier);
    var state = randomText(16);
    var device = String(appName) + " on " + platformName();
    var address = base + "/account/authorize/?" +
                  "redirect=" + encodeURIComponent(redirect) +
                  "&device=" + encodeURIComponent(device) +
                  "&app=" + encodeURIComponent(String(app)) +
                  "&challenge=" + encodeURIComponent(challenge) +
                  "&state=" + encodeURIComponent(state);
    await invoke("open_in_browser", { url: address });
    onStep("Waiting for your browser...");

    var answer;
    try {
      answer = await invoke("await_sign_in");
    } catch (error) {
      try { await invoke("cancel_sign_in"); } catch (ignored) { /* the listener is gone either way */ }
      throw new Error("The sign-in was not completed.");
    }
    onStep("Finishing...");
    if (!isRecord(answer)) answer = {};
    if (typeof answer.error === "string" && answer.error) throw new Error(answer.error);
    // Only the browser this attempt sent may hand in a code.
    if (typeof answer.state !== "string" || !answer.state || answer.state !== state)
      throw new Error("That sign-in did not match the one this app started.");
    if (typeof answer.code !== "string" || !answer.code) throw new Error("The browser came back without a code.");

    try {
      await invoke("account_exchange", { code: answer.code, verifier: verifier });
    } catch (error) {
      throw new Error(nativeText(error, "The site would not issue a token."));
    }
    return refresh();
  }

  async function signOut() {
    try {
      await invoke("account_sign_out");
    } catch (error) {
      /* the native side forgets the token before anything can fail */
    }
    ended = null;
  }

  async function destinations() {
    var reply;
    try {
      reply = await invoke("account_destinations");
    } catch (error) {
      return [];
    }
    var status = isRecord(reply) ? Number(reply.status) || 0 : 0;
    if (status === 0) return [];
    if (status === 404) {
      streamingOff = reason(NO_STREAMING);
      return [];
    }
    if (!isSuccess(status)) return [];
    streamingOff = null;
    return isRecord(reply.body) && Array.isArray(reply.body.destinations) ? reply.body.destinations : [];
  }

  window.Account = Object.freeze({
    signIn: signIn,
    signOut: signOut,
    refresh: refresh,
    whoAmI: whoAmI,
    site: site,
    displayName: displayName,
    sessionEnded: function () { return copy(ended); },
    destinations: destinations,
    streamingUnavailable: function () { return copy(streamingOff); },
  });
})();
