// The account panel of the library page: who is signed in, Sign in and Sign
// out. It tells the rest of the page about a completed sign-in or sign-out
// with the document event "cite-account-changed".
(function () {
  "use strict";

  var $ = function (id) { return document.getElementById(id); };
  var SVG = "http://www.w3.org/2000/svg";

  // Every refresh and every action takes the next revision; only the latest
  // one may draw, so a slow answer never overwrites a newer one.
  var revision = 0;
  // One sign-in or sign-out at a time.
  var busy = false;

  function account() {
    return window.Account || null;
  }

  function errorText(error) {
    if (error instanceof Error) return error.message;
    return String(error);
  }

  function say(message) {
    var line = $("account-status");
    line.textContent = message || "";
    line.hidden = !message;
  }

  // The first code point of the first word and, with two or more words, of
  // the last, upper-cased for the user's locale.
  function initialsOf(name) {
    var words = String(name || "").trim().split(/\s+/).filter(Boolean);
    if (words.length === 0) return "";
    var first = Array.from(words[0])[0];
    var last = words.length > 1 ? Array.from(words[words.length - 1])[0] : "";
    return (first + last).toLocaleUpperCase();
  }

  // A head and shoulders on a 24-unit grid, in the text colour.
  function personOutline() {
    var svg = document.createElementNS(SVG, "svg");
    svg.setAttribute("viewBox", "0 0 24 24");
    svg.setAttribute("width", "20");
    svg.setAttribute("height", "20");
    svg.setAttribute("aria-hidden", "true");
    svg.setAttribute("focusable", "false");
    svg.setAttribute("fill", "none");
    svg.setAttribute("stroke", "currentColor");
    svg.setAttribute("stroke-width", "1.7");
    svg.setAttribute("stroke-linecap", "round");
    svg.setAttribute("stroke-linejoin", "round");
    var head = document.createElementNS(SVG, "circle");
    head.setAttribute("cx", "12");
    head.setAttribute("cy", "8");
    head.setAttribute("r", "4");
    var shoulders = document.createElementNS(SVG, "path");
    shoulders.setAttribute("d", "M4 20c0-4 3.6-6.5 8-6.5s8 2.5 8 6.5");
    svg.append(head, shoulders);
    return svg;
  }

  function draw(who) {
    var signedIn = who !== null && typeof who === "object";
    var client = account();
    var name = signedIn && client ? client.displayName(who) : "";
    $("bs-account-who").textContent = signedIn ? name || "Account" : "Sign in";
    $("account-signin").hidden = signedIn;
    $("account-signout").hidden = !signedIn;
    $("account-panel").classList.toggle("signed-in", signedIn);
    var line;
    if (signedIn) {
      line = "Signed in" + (name ? " as " + name : "") + " on this computer.";
    } else {
      line = "Not signed in on this computer.";
      var ended = client ? client.sessionEnded() : null;
      if (ended) line += " " + ended.reason;
    }
    $("account-who").textContent = line;

    var initials = signedIn ? initialsOf(name) : "";
    var face = $("account-initials");
    if (initials) face.textContent = initials;
    else face.replaceChildren(personOutline());
    var label = signedIn ? (name ? "Account: " + name : "Account") : "Sign in";
    var avatar = $("account-avatar");
    avatar.setAttribute("aria-label", label);
    avatar.title = label;
  }

  async function refresh() {
    var mine = ++revision;
    var client = account();
    if (!client) return;
    try {
      var who = await client.refresh();
      if (mine === revision) draw(who);
    } catch (error) {
      if (mine === revision) say("Could not read the account: " + errorText(error));
    }
  }

  // ---- Opening and closing

  function isOpen() {
    return !$("account-panel").hidden;
  }

  function shownAction() {
    var signIn = $("account-signin");
    return signIn.hidden ? $("account-signout") : signIn;
  }

  function open() {
    $("account-panel").hidden = false;
    $("account-avatar").setAttribute("aria-expanded", "true");
    shownAction().focus();
  }

  function close(returnFocus) {
    if (!isOpen()) return;
    $("account-panel").hidden = true;
    $("account-avatar").setAttribute("aria-expanded", "false");
    if (returnFocus) $("account-avatar").focus();
  }

  function onKey(event) {
    if (event.key !== "Escape" || event.defaultPrevented || !isOpen()) return;
    event.preventDefault();
    close(true);
  }

  // Seen before any other handler can stop the click on its way.
  function onClickAnywhere(event) {
    if (!isOpen()) return;
    var area = document.querySelector(".account-area");
    if (area && event.target instanceof Node && area.contains(event.target)) return;
    close(false);
  }

  // ---- The two actions

  function setActionsDisabled(disabled) {
    $("account-signin").disabled = disabled;
    $("account-signout").disabled = disabled;
  }

  async function act(action) {
    var client = account();
    if (busy || !client) return;
    busy = true;
    ++revision;  // a refresh still in flight will not draw
    setActionsDisabled(true);
    try {
      await action(client);
      document.dispatchEvent(new Event("cite-account-changed"));
    } catch (error) {
      say(errorText(error));
    } finally {
      busy = false;
      setActionsDisabled(false);
      if (isOpen()) shownAction().focus();
    }
  }

  async function signIn(client) {
    say("Opening your browser to sign in…");
    await client.signIn("cite", "Rovo", { onStep: say });
    await refresh();
    say("Signed in on this computer.");
  }

  async function signOut(client) {
    await client.signOut();
    draw(null);
    say("Signed out on this computer.");
  }

  function start() {
    draw(null);
    $("account-avatar").addEventListener("click", function () {
      if (isOpen()) close(true);
      else open();
    });
    $("account-close").addEventListener("click", function () { close(true); });
    $("account-signin").addEventListener("click", function () { act(signIn); });
    $("account-signout").addEventListener("click", function () { act(signOut); });
    document.addEventListener("keydown", onKey);
    document.addEventListener("click", onClickAnywhere, true);
    refresh();
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
