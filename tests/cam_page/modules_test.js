// The CAM page's scripts as modules, in the order the build joins them (the command line): each runs in a
// context of its own that sees only the faces set before it, declares nothing outside its function scope and
// sets exactly one face, `window.Zv…`. A module that reached for a later face while loading, or that left a
// name of its own for the others, fails here.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");
const inspector = require("node:inspector");

// Stands in for the browser's objects while a module loads: any member, call or construction gives it again.
const anything = new Proxy(function () {}, {
  get: (target, key) => (key === "then" ? undefined : key === Symbol.toPrimitive ? () => 0 : anything),
  apply: () => anything,
  construct: () => anything,
});
// Names a module sets on window for the program around the page rather than for other modules.
const HOOKS = new Set(["zvTimings", "zvDownloadSaved", "zvDownloadFailed"]);

const files = process.argv.slice(2);

// The names a script declared at its top level with const, let or class (they are no members of the global
// object), read through the inspector from the context it ran in.
const session = new inspector.Session();
session.connect();
const contexts = new Map();
session.on("Runtime.executionContextCreated", (m) => contexts.set(m.params.context.name, m.params.context.id));
session.post("Runtime.enable");
function lexicalNames(name) {
  let names = null;
  session.post("Runtime.globalLexicalScopeNames", { executionContextId: contexts.get(name) }, (error, reply) => {
    if (error) throw error;
    names = reply.names;
  });
  return names;
}

test("each script of the page is a module with one face", () => {
  assert.ok(files.length >= 10, "the page's scripts are given on the command line");
  const window = { addEventListener() {} };
  for (const file of files) {
    const before = new Set(Object.keys(window));
    const globals = Object.assign({}, window, {
      window, document: anything, performance: anything, requestAnimationFrame: anything,
      fetch: () => new Promise(() => {}),  // the first state request never answers here
    });
    const context = vm.createContext(globals, { name: file });
    const own = new Set(Object.keys(context));
    vm.runInContext(fs.readFileSync(file, "utf8"), context, { filename: file });
    const name = path.basename(file);
    assert.deepEqual(Object.keys(context).filter((k) => !own.has(k)), [], name + " declares names outside its scope");
    assert.deepEqual(lexicalNames(file), [], name + " declares names outside its scope");
    const faces = Object.keys(window).filter((k) => !before.has(k) && !HOOKS.has(k));
    assert.equal(faces.length, 1, name + " sets one face: " + faces.join(", "));
    assert.match(faces[0], /^Zv[A-Z]/, name);
  }
});
