// The page enforces the table of field limits that the server reads: each bound, label and message of the table
// as the page's checks apply it, so a bound written into the page by hand shows here.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { loadChecks, fieldLimits } = require("./page_modules.js");

const { ZvLimits: L, ZvState: S, ZvLimitTable: pageTable } = loadChecks();
const table = fieldLimits();

function refusal(check) {
  try {
    check();
    return "";
  } catch (e) {
    if (!(e instanceof L.FieldError)) throw e;
    return e.message;
  }
}
const fill = (text, values) => text.replace(/\{(\w+)\}/g, (_, key) => String(values[key]));

// Records the page edits, each with the check of its form. A large element keeps its own cross-field rules out of
// the way of the bounds under test.
const elementRecord = () => ({ id: "e1", name: "Bok", width: 100000, height: 100000, x: 0, y: 0, rotation: 0,
  final_width: 50, final_height: 50, manual_cut_kerf: 0, edge_banding: { left: 0, right: 0, bottom: 0, top: 0 },
  technology_note: "", operations: [] });
const contour = () => Object.assign({ id: "o1", kind: "contour", layer: "KONTUR", depth: 18, tool_id: "T1",
  enabled: true, sequence: 0 }, L.STRATEGY_DEFAULTS, { cut_side: "outside" });
const drill = () => ({ id: "o2", kind: "drill", layer: "OTW", depth: 10, tool_id: "T1", enabled: true, sequence: 1,
  x: 10, y: 10, diameter: 5, machining_mode: "drill" });
const plateRecord = () => ({ id: "p1", name: "Płyta", material: "Dąb", width: 2800, height: 2070, thickness: 18,
  grain: true, operation_order_mode: "automatic", elements: [elementRecord()] });

const el = elementRecord(), plate = plateRecord();
const FORMS = {
  plate: { record: plateRecord, check: (r) => L.checked(r, L.PLATE_FIELDS) },
  element: { record: elementRecord, check: L.checkElement },
  operation: { record: contour, check: (r) => L.checkOperation(r, el, plate) },
  strategy: { record: contour, check: (r) => L.checkOperation(r, el, plate) },
  hole: { record: drill, check: (r) => L.checkOperation(r, el, plate) },
};
// Entries of the table that no form of the page edits (the plate's size is set when the plate is made).
const NOT_EDITED = new Set(["numbers plate.width", "numbers plate.height", "numbers plate.thickness", "texts project.name"]);

function set(record, path, value) {
  const keys = path.split(".");
  let o = record;
  for (const k of keys.slice(0, -1)) o = o[k];
  o[keys[keys.length - 1]] = value;
  return record;
}
const formOf = (group, key) => {
  if (NOT_EDITED.has(group + " " + key)) return null;
  const form = FORMS[key.split(".")[0]];
  assert.ok(form, "the table's entry " + key + " belongs to no form of the page");
  return form;
};
const memberOf = (key) => key.slice(key.indexOf(".") + 1);

S.take({ project: { name: "Kuchnia", revision: 1, plates: [Object.assign(plateRecord(), { elements: [Object.assign(elementRecord(), { operations: [contour(), drill()] })] })] },
  machine: { tools: [{ id: "T1", kind: "mill", name: "Frez" }] } });
S.openPlate("p1");
S.selectElement("e1");
S.selectOperation("o1");

test("the page's copy of the table is the table", () => {
  const { comment, ...rest } = table;
  assert.deepEqual(JSON.parse(JSON.stringify(pageTable)), rest);
});

test("every number of the table: its bounds accepted, a step outside refused with its label and bounds", () => {
  for (const [key, f] of Object.entries(table.numbers)) {
    const form = formOf("numbers", key);
    if (!form) continue;
    const path = memberOf(key);
    const message = fill(table.messages.number_range, { label: f.label, min: L.general(f.min), max: L.general(f.max) });
    for (const value of [f.min, f.max]) assert.equal(refusal(() => form.check(set(form.record(), path, value))), "", key + " " + value);
    for (const value of [f.min - 1, f.max + 1]) assert.equal(refusal(() => form.check(set(form.record(), path, value))), message, key + " " + value);
  }
});

test("every text of the table: its length in characters and its label", () => {
  for (const [key, f] of Object.entries(table.texts)) {
    const form = formOf("texts", key);
    if (!form) continue;
    const path = memberOf(key);
    const longest = "a".repeat(f.max);
    assert.equal(form.check(set(form.record(), path, longest))[path], longest, key);
    const longer = form.check.bind(null, set(form.record(), path, longest + "b"));
    if (key === "element.technology_note") assert.equal(longer()[path], longest, key);  // a free note is cut
    else assert.equal(refusal(longer), fill(table.messages.text, { label: f.label, max: f.max }), key);
  }
});

test("every flag of the table is a field of its form under the table's label", () => {
  for (const [key, label] of Object.entries(table.flags)) {
    const form = formOf("flags", key);
    const fields = key.startsWith("plate.") ? L.PLATE_FIELDS : L.OPERATION_FIELDS;
    const field = fields.find((f) => f.path === memberOf(key));
    assert.ok(form && field && field.type === "bool", key);
    assert.equal(field.label, label, key);
  }
});

test("every number of the geometry edits: its bounds, its label and the message of a fraction", () => {
  assert.deepEqual(Object.keys(L.EDIT_FIELDS).sort(), Object.keys(table.edits).sort());
  for (const [key, f] of Object.entries(table.edits)) {
    const field = L.EDIT_FIELDS[key];
    const message = fill(table.messages.number_range, { label: f.label, min: L.general(f.min), max: L.general(f.max) });
    for (const value of [f.min, f.max]) assert.equal(refusal(() => L.convert(field, value)), "", key + " " + value);
    for (const value of [f.min - 1, f.max + 1]) assert.equal(refusal(() => L.convert(field, value)), message, key + " " + value);
    assert.equal(refusal(() => L.convert(field, f.min + 0.5)), f.whole || "", key);
  }
  assert.equal(refusal(() => L.checkOffset(0.0005)), table.messages.offset_zero);
  assert.equal(L.checkOffset(-0.5), -0.5);
});

test("every number of the requests that make or resize a plate or an element: its field, bounds and label", () => {
  const REQUESTS = { add_plate: L.NEW_PLATE_FIELDS, add_element: L.NEW_ELEMENT_FIELDS, resize_element: L.RESIZE_FIELDS };
  for (const [request, fields] of Object.entries(REQUESTS)) {
    for (const field of fields.filter((f) => f.type === "number"))
      assert.ok(table.requests[request + "." + field.path], request + " " + field.path + " is not in the table");
  }
  for (const [key, f] of Object.entries(table.requests)) {
    const fields = REQUESTS[key.split(".")[0]];
    assert.ok(fields, "the table's entry " + key + " belongs to no form of the page");
    const field = fields.find((x) => x.path === memberOf(key));
    assert.ok(field && field.type === "number", key);
    const message = fill(table.messages.number_range, { label: f.label, min: L.general(f.min), max: L.general(f.max) });
    for (const value of [f.min, f.max]) assert.equal(refusal(() => L.convert(field, value)), "", key + " " + value);
    for (const value of [f.min - 1, f.max + 1]) assert.equal(refusal(() => L.convert(field, value)), message, key + " " + value);
  }
});

test("every number of the machine profile: its field, bounds and label", () => {
  const RECORDS = { machine: L.MACHINE_FIELDS, tool: L.TOOL_FIELDS, template: [L.TEMPLATE_DEPTH] };
  for (const [record, fields] of Object.entries(RECORDS)) {
    for (const field of fields.filter((f) => f.type === "number"))
      assert.ok(table.profile[record + "." + field.path], record + " " + field.path + " is not in the table");
  }
  for (const [key, f] of Object.entries(table.profile)) {
    const fields = RECORDS[key.split(".")[0]];
    assert.ok(fields, "the table's entry " + key + " belongs to no record of the page");
    const field = fields.find((x) => x.path === memberOf(key));
    assert.ok(field && field.type === "number", key);
    const message = fill(table.messages.number_range, { label: f.label, min: L.general(f.min), max: L.general(f.max) });
    for (const value of [f.min, f.max]) assert.equal(refusal(() => L.convert(field, value)), "", key + " " + value);
    for (const value of [f.min - 1, f.max + 1]) assert.equal(refusal(() => L.convert(field, value)), message, key + " " + value);
  }
});
