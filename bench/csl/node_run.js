// Replays the exact driver input of one style under node, the way the
// library drives citeproc-js (one run serving both outputs), and prints the
// seconds of the first and of the second run.
// Usage: node node_run.js CITEPROC DRIVER DIR
"use strict";
const fs = require("fs");
const vm = require("vm");
const [citeprocPath, driverPath, dir] = process.argv.slice(2);

global.CSL = require(citeprocPath);
vm.runInThisContext(fs.readFileSync(driverPath, "utf8") + "\nglobalThis.scrivelaCsl = scrivelaCsl;");
const read = (name) => fs.readFileSync(dir + "/" + name, "utf8");

scrivelaCsl.defineLocales(read("locales.json"));
scrivelaCsl.defineStyle("bench", read("style.csl"));
const items = read("items.json");
const htmlItems = read("html_items.json");
const requests = read("requests.json");

const seconds = [];
for (let run = 0; run < 2; run += 1) {
  const start = process.hrtime.bigint();
  scrivelaCsl.renderBoth("bench", items, htmlItems, requests, "");
  seconds.push(Number(process.hrtime.bigint() - start) / 1e9);
}
console.log(seconds.join(" "));
