// The CAM page's field checks without a browser: number texts, bounds as printed, texts, identifiers, point
// lists, the form values of a record and the records' own rules.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { loadChecks } = require("./page_modules.js");

const { ZvLimits: L, ZvState: S } = loadChecks();

// The message of a check, or "" when it passes.
function refusal(check) {
  try {
    check();
    return "";
  } catch (e) {
    if (!(e instanceof L.FieldError)) throw e;
    return e.message;
  }
}

test("bounds print as the server prints them", () => {
  const cases = [[0, "0"], [100000, "100000"], [-100000, "-100000"], [0.01, "0.01"], [0.1, "0.1"], [1e8, "1e+08"],
    [0.0001, "0.0001"], [0.00001, "1e-05"], [123456.7, "123457"], [1234567, "1.23457e+06"], [12.3456789, "12.3457"]];
  for (const [value, text] of cases) assert.equal(L.general(value), text, String(value));
});

test("numbers read from numbers and number texts", () => {
  const cases = [["  12.5  ", 12.5], ["5.", 5], [".5", 0.5], ["+3e2", 300], ["-2", -2], ["12,5", 12.5], [7, 7],
    ["0", 0], ["100000", 100000]];
  for (const [value, expected] of cases) assert.equal(L.toNumber(value, "Pole", -10, 100000), expected, String(value));
});

test("a number that does not read or lies outside its bounds is refused with its label", () => {
  const logical = "Pole: oczekiwano liczby, nie wartości logicznej.";
  const unreadable = "Pole: wpisz liczbę.";
  const range = "Pole: dozwolony zakres 0–100000.";
  const cases = [[true, logical], [false, logical], ["true", unreadable], ["", unreadable], ["   ", unreadable],
    ["1 000", unreadable], ["0x10", unreadable], ["12,5,1", unreadable], [null, unreadable], [[1], unreadable],
    [100000.0001, range], [-0.0001, range], [Infinity, range], [NaN, range], ["1e999", range]];
  for (const [value, message] of cases) assert.equal(refusal(() => L.toNumber(value, "Pole", 0, 100000)), message, String(value));
  assert.equal(refusal(() => L.toNumber(1e9, "Kolejność obróbki", 0, 1e8)), "Kolejność obróbki: dozwolony zakres 0–1e+08.");
  assert.equal(refusal(() => L.toNumber(-1, "Pole {min} $&", 0, 5)), "Pole {min} $&: dozwolony zakres 0–5.");
});

test("texts are trimmed, bounded in characters and free of control characters", () => {
  assert.equal(L.toText("  Bok lewy  ", "Nazwa"), "Bok lewy");
  assert.equal(L.toText("a".repeat(180), "Nazwa"), "a".repeat(180));
  assert.equal(L.toText("𝒳".repeat(180), "Nazwa"), "𝒳".repeat(180));  // one character each, two UTF-16 units
  const text = "Nazwa: wymagany tekst (maks. 180 znaków).";
  const cases = [["a".repeat(180) + " ", text], [42, text], ["\t\n", text], ["", text], ["Bok\n", "Nazwa: niedozwolone znaki sterujące."]];
  for (const [value, message] of cases) assert.equal(refusal(() => L.toText(value, "Nazwa")), message, JSON.stringify(value));
  assert.equal(refusal(() => L.toText("a".repeat(501), "Uwagi", 500)), "Uwagi: wymagany tekst (maks. 500 znaków).");
});

test("identifiers are 1 to 64 letters, digits, underscores and hyphens", () => {
  assert.equal(L.toIdentifier("T1_a-b"), "T1_a-b");
  assert.equal(L.toIdentifier(12), "12");
  assert.equal(L.toIdentifier("a".repeat(64)), "a".repeat(64));
  for (const value of [" T1", "T.1", "a".repeat(65), "", null, "T1\n"])
    assert.equal(refusal(() => L.toIdentifier(value)), "Nieprawidłowy identyfikator obiektu.", JSON.stringify(value));
});

test("point lists as typed: one point a line, 2000 at most", () => {
  assert.deepEqual(L.parsePoints("0 0\n10 0\n 10;10 \n\n", 3), [[0, 0], [10, 0], [10, 10]]);
  assert.equal(L.pointsText([[0, 0], [0.5, 1e-5]]), "0 0\n0.5 1e-05");
  const lines = (n) => Array.from({ length: n }, (_, i) => i + " 0").join("\n");
  assert.equal(L.parsePoints(lines(2000), 2).length, 2000);
  const cases = [[lines(2), 3, "Punkty geometrii: wymagane 3–2000 punktów."],
    [lines(2001), 2, "Punkty geometrii: wymagane 2–2000 punktów."],
    ["0 0 0\n1 1", 2, "Punkty geometrii: punkt ma zawierać X i Y."],
    ["0 100001\n1 1", 2, "Punkty geometrii: dozwolony zakres -100000–100000."],
    ["0 x\n1 1", 2, "Punkty geometrii: wpisz liczbę."]];
  for (const [text, minimum, message] of cases) assert.equal(refusal(() => L.parsePoints(text, minimum)), message, text.slice(0, 20));
});

test("a record's form values: nested members, fields that do not apply, choices", () => {
  const fields = [L.num("edge.left", "Lewa", 0, 20), L.num("hole", "Otwór", 0, 5, { when: (r) => r.kind === "drill" }),
    L.choice("side", "Strona", [["left", "lewa"], ["right", "prawa"]]), L.flag("on", "Włączona"),
    L.num("count", "Liczba", 2, 20, { whole: "Liczba musi być całkowita.", integer: true })];
  const record = { kind: "contour", edge: { left: "4,5" }, hole: "x", side: "right", on: "true", count: "6" };
  const out = L.checked(record, fields);
  assert.deepEqual(JSON.parse(JSON.stringify(out)), { kind: "contour", edge: { left: 4.5 }, hole: "x", side: "right", on: true, count: 6 });
  assert.equal(record.edge.left, "4,5");  // the record itself is left as typed
  const cases = [[{ side: "top" }, "Strona: wybierz jedną z możliwości."], [{ kind: "drill" }, "Otwór: wpisz liczbę."],
    [{ count: "6.5" }, "Liczba musi być całkowita."], [{ edge: { left: 21 } }, "Lewa: dozwolony zakres 0–20."]];
  for (const [change, message] of cases)
    assert.equal(refusal(() => L.checked(Object.assign({}, record, change), fields)), message, JSON.stringify(change));
});

// A project with one plate, one element and its operations, as the page holds it after a state reply.
function element(operations) {
  return { id: "e1", name: "Bok", width: 600, height: 400, x: 0, y: 0, rotation: 0, final_width: 600, final_height: 400,
    manual_cut_kerf: 0, edge_banding: { left: 0, right: 0, bottom: 0, top: 0 }, technology_note: "", operations };
}
const contour = () => Object.assign({ id: "o1", kind: "contour", layer: "KONTUR", depth: 18, tool_id: "T1",
  enabled: true, sequence: 0 }, L.STRATEGY_DEFAULTS, { cut_side: "outside" });
const edgeDrill = () => ({ id: "o2", kind: "edge_drill", layer: "BOK", depth: 10, tool_id: "W5", enabled: true,
  sequence: 1, x: 100, y: 9, diameter: 5, side: "bottom" });
function take(operations) {
  const plate = { id: "p1", name: "Płyta", width: 2800, height: 2070, thickness: 18, elements: [element(operations)] };
  S.take({ project: { name: "Kuchnia", revision: 1, plates: [plate] },
    machine: { tools: [{ id: "T1", kind: "mill", name: "Frez" }, { id: "W5", kind: "drill", name: "Wiertło" }] } });
  return plate;
}

test("the element's own rules after its fields", () => {
  const plate = take([]);
  const el = plate.elements[0];
  assert.equal(L.checkElement(el).final_width, 600);
  const cases = [[{ final_width: 600.002 }, "Bok: wymiar docelowy nie może być większy od formatki technologicznej."],
    [{ final_height: "400.0011" }, "Bok: wymiar docelowy nie może być większy od formatki technologicznej."],
    [{ edge_banding: { left: 20, right: 20, bottom: 0, top: 0 }, width: 40, final_width: 40 }, "Bok: obrzeża są większe niż element."],
    [{ edge_banding: { left: 0, right: 0, bottom: 10, top: 10 }, height: 20, final_height: 20 }, "Bok: obrzeża są większe niż element."],
    [{ name: " \t" }, "Nazwa elementu: wymagany tekst (maks. 180 znaków)."],
    // A name is quoted as it stands, braces and all.
    [{ name: "Bok {name} {max} $&", final_width: 601 }, "Bok {name} {max} $&: wymiar docelowy nie może być większy od formatki technologicznej."]];
  for (const [change, message] of cases)
    assert.equal(refusal(() => L.checkElement(Object.assign({}, el, change))), message, JSON.stringify(change));
});

test("the operation's own rules: holes in the edge, milling features by kind", () => {
  const plate = take([contour(), edgeDrill()]);
  const el = plate.elements[0];
  S.openPlate("p1");
  S.selectElement("e1");
  S.selectOperation("o1");
  assert.equal(L.checkOperation(contour(), el, plate).tab_count, 4);
  assert.equal(L.checkOperation(Object.assign(edgeDrill(), { x: 600, y: 18 }), el, plate).x, 600);
  const drilled = "Bok: pozycja wiercenia boku wykracza poza długość wybranej krawędzi.";
  const cases = [[edgeDrill(), { x: 600.5 }, drilled], [edgeDrill(), { side: "left", x: 401 }, drilled],
    [edgeDrill(), { side: "right", x: 401 }, drilled],
    [edgeDrill(), { y: 18.5 }, "Bok: wysokość wiercenia boku wykracza poza grubość materiału."],
    [contour(), { tab_count: 4.5 }, "Liczba mostków musi być liczbą całkowitą."],
    [contour(), { tabs_enabled: true, onion_skin_enabled: true }, "Wybierz cienką warstwę albo mostki — nie używaj obu metod jednocześnie."],
    [contour(), { cut_side: "inside", tool_id: "W9" }, "Narzędzie: wybierz jedną z możliwości."]];
  for (const [op, change, message] of cases)
    assert.equal(refusal(() => L.checkOperation(Object.assign(op, change), el, plate)), message, JSON.stringify(change));
  // A pocket is the only kind with a second mill.
  const pocket = Object.assign(contour(), { kind: "pocket", cut_side: "inside", use_second_tool: true });
  assert.equal(refusal(() => L.checkStrategy("contour", pocket)), "Drugi frez i wyostrzanie narożników dotyczą kieszeni.");
  assert.equal(refusal(() => L.checkStrategy("pocket", Object.assign(pocket, { tabs_enabled: true }))),
    "Cienka warstwa i mostki dotyczą wyłącznie konturu zewnętrznego.");
});

test("a new state keeps the selection that still exists and drops what is gone", () => {
  take([contour(), edgeDrill()]);
  S.openPlate("p1");
  S.selectElement("e1");
  S.selectOperation("o2");
  S.setAnalysis("p1", { errors: [], warnings: [] });
  S.setDraft("operation:o2", { name: "Otwór" });
  S.setDraft("element:e1", { name: "Bok" });
  const heard = [];
  S.onTake((news) => heard.push(news));
  take([contour()]);  // the same revision, without the hole
  assert.deepEqual([S.openId(), S.elementId(), S.operationId()], ["p1", "e1", ""]);
  assert.deepEqual(S.draftKeys(), ["element:e1"]);
  assert.deepEqual(JSON.parse(JSON.stringify(heard)), [{ first: false, dropped: ["Otwór"] }]);
  assert.ok(S.analysis("p1"), "an analysis of the same revision stays");
  S.take({ project: { name: "Kuchnia", revision: 2, plates: [] }, machine: { tools: [] } });
  assert.deepEqual([S.openId(), S.elementId(), S.draftKeys().length, S.analysis("p1")], ["", "", 0, undefined]);
});
