// VexoAbout: the build facts of the program ("about_info"), shown in the
// About fold and copied as six lines.
(function () {
  "use strict";

  var SHELL_NAME = "WebKitGTK";

  function text(value) {
    return value === undefined || value === null ? "" : String(value);
  }

  function commitText(about, modifiedWords) {
    var state = text(about.gitState);
    if (state.indexOf("git failed") === 0) return "unknown (" + state + ")";
    return text(about.commit) + (about.modified === true ? modifiedWords : "");
  }

  // In the user's locale; an empty value shows nothing, an unreadable one
  // shows as it came.
  function dateText(value) {
    var raw = text(value);
    if (!raw) return "";
    var date = new Date(raw);
    if (isNaN(date.getTime())) return raw;
    try {
      return date.toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
    } catch (error) {
      return raw;
    }
  }

  function engineText() {
    var match = /AppleWebKit\/([^\s)]+)/.exec(navigator.userAgent || "");
    return match ? "AppleWebKit " + match[1] : "";
  }

  function lines(about) {
    about = about || {};
    var release = text(about.release);
    return [
      text(about.app) + " " + text(about.version),
      "Kestrovane " + text(about.suiteVersion) + (release ? " (" + release + ")" : ", development build"),
      "Build " + text(about.build) + ", commit " + commitText(about, " with uncommitted changes"),
      "Built " + text(about.built) + " for " + text(about.target) + " (" + text(about.profile) + ")",
      SHELL_NAME + " " + text(about.shell),
      navigator.userAgent || "",
    ];
  }

  function facts(rows) {
    var list = document.createElement("dl");
    list.className = "about-facts";
    rows.forEach(function (row) {
      if (!row[1]) return;
      var term = document.createElement("dt");
      term.textContent = row[0];
      var value = document.createElement("dd");
      value.textContent = row[1];
      list.append(term, value);
    });
    return list;
  }

  function paragraph(message) {
    var p = document.createElement("p");
    p.textContent = message;
    return p;
  }

  async function fill(host) {
    if (!host) return;
    host.replaceChildren();
    var shell = window.ScrivelaShell;
    if (!shell || typeof shell.invoke !== "function") {
      host.appendChild(paragraph("Build details are available in the desktop app."));
      return;
    }
    var about;
    try {
      about = (await shell.invoke("about_info", {})) || {};
    } catch (error) {
      host.replaceChildren(paragraph("The build details could not be read: " +
                                     (error instanceof Error ? error.message : String(error))));
      return;
    }
    var app = document.createElement("p");
    app.className = "about-app";
    app.textContent = text(about.app) + " " + text(about.version);
    var profile = text(about.profile);
    var build = document.createElement("details");
    build.className = "about-build";
    var summary = document.createElement("summary");
    summary.textContent = "Build details";
    build.append(summary, facts([
      ["Build", text(about.build)],
      ["Commit", commitText(about, " (with uncommitted changes)")],
      ["Committed", dateText(about.commitDate)],
      ["Built", dateText(about.built)],
      ["Platform", text(about.target) + (profile && profile !== "release" ? ", " + profile + " build" : "")],
      [SHELL_NAME, text(about.shell)],
      ["Engine", engineText()],
    ]));
    var copy = document.createElement("button");
    copy.type = "button";
    copy.className = "about-copy";
    copy.textContent = "Copy details";
    copy.addEventListener("click", function () {
      var done = function (message) {
        copy.textContent = message;
        setTimeout(function () { copy.textContent = "Copy details"; }, 2000);
      };
      var all = lines(about).join("\n");
      try {
        navigator.clipboard.writeText(all).then(function () { done("Copied"); },
                                                function () { done("Could not reach the clipboard"); });
      } catch (error) {
        done("Could not reach the clipboard");
      }
    });
    host.replaceChildren(app, facts([
      ["Suite", "Kestrovane " + text(about.suiteVersion)],
      ["Release", text(about.release) || "Development build"],
    ]), build, copy);
  }

  // Each About fold fills its body every time it is opened.
  function watchFolds() {
    document.querySelectorAll(".about-fold").forEach(function (fold) {
      fold.addEventListener("toggle", function () {
        if (!fold.open) return;
        fill(fold.querySelector("#about-body") || fold.querySelector(".about-body"));
      });
    });
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", watchFolds);
  else watchFolds();

  window.VexoAbout = Object.freeze({ fill: fill, lines: lines });
})();
