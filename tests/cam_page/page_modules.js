// Loads modules of the CAM page into this process as the browser runs them: each script sets its face on
// `window`, which here is the global object. The folders come from the test's environment:
// ZV_CAM_PAGE_DIR (the page's modules), ZV_CAM_LIMIT_SCRIPT (the table of limits as the build writes it for the
// page) and ZV_CAM_FIELD_LIMITS (the table itself).
"use strict";
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

function setting(name) {
  const value = process.env[name];
  if (!value) throw new Error(name + " is not set: the test runs from ctest");
  return value;
}

// The named modules, in the page's order; returns the global object with their faces.
function load(...names) {
  globalThis.window = globalThis;
  for (const name of names) {
    const file = name === "limit_table.js" ? setting("ZV_CAM_LIMIT_SCRIPT") : path.join(setting("ZV_CAM_PAGE_DIR"), name);
    vm.runInThisContext(fs.readFileSync(file, "utf8"), { filename: file });
  }
  return globalThis;
}

// The pure modules: the state's owner, the table of limits and the checks.
const loadChecks = () => load("state.js", "limit_table.js", "limits.js");

const fieldLimits = () => JSON.parse(fs.readFileSync(setting("ZV_CAM_FIELD_LIMITS"), "utf8"));

module.exports = { load, loadChecks, fieldLimits };
