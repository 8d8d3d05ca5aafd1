// Replays the exact driver input of both passes of one style under node and
// prints the seconds of the first and of the second run (each: both passes).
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
const passes = ["text", "html"].map((format) => ({
  format,
  items: read(format + ".items.json"),
  requests: read(format + ".requests.json"),
}));

const seconds = [];
for (let run = 0; run < 2; run += 1) {
  const start = process.hrtime.bigint();
  for (const pass of passes) {
    scrivelaCsl.render("bench", pass.items, pass.requests, pass.format);
  }
  seconds.push(Number(process.hrtime.bigint() - start) / 1e9);
}
console.log(seconds.join(" "));
