// The CAM page: the plates of the active project, the drawing of the open plate, its analysis and approval, the
// editing of elements, operations, the machine profile and its tools, and the export of machine programs.
"use strict";
(function () {
  // The page's own timing figures, in ms from the start of navigation unless said otherwise.
  window.zvTimings = { scriptStart: performance.now(), stateReply: 0, firstPaint: 0, fullDraws: 0 };
  // The project is asked for first, so that the reply travels while the drawing surface is being set up.
  const firstState = fetch("/api/state", { cache: "no-store" });
  window.zvTimings.stateRequest = performance.now();
  const $ = (id) => document.getElementById(id);
  const BACKGROUND = [0.043, 0.071, 0.094];  // the drawing area, "--dark" of the theme
  const COLORS = {
    plate: [0.57, 0.63, 0.67, 1],
    remainder: [0.13, 0.77, 0.35, 0.8],
    outline: [0.95, 0.96, 0.97, 1],
    drill: [0.94, 0.71, 0.16, 1],
    pocket: [0.25, 0.69, 1, 1],
    slot: [0.75, 0.5, 1, 1],
    edge: [1, 0.45, 0.3, 1],
    rapid: [0.57, 0.63, 0.67, 0.35],
    selected: [0.96, 0.4, 0, 1],
  };
  // Distinct colours for the machining jobs, in order.
  const JOB_COLORS = [[0.25, 0.69, 1], [0.13, 0.77, 0.35], [0.94, 0.71, 0.16], [1, 0.36, 0.36], [0.75, 0.5, 1],
    [0.3, 0.9, 0.9], [1, 0.6, 0.2], [0.9, 0.45, 0.75], [0.6, 0.85, 0.3], [0.95, 0.95, 0.5]];
  const KIND_NAMES = { contour: "Kontur", pocket: "Kieszeń", slot: "Rowek", drill: "Otwór", edge_drill: "Otwór w krawędzi" };
  const CONFLICT_TEXT = "Projekt został zmieniony w międzyczasie; wczytano aktualną wersję.";

  let token = "";
  let state = null;  // the last CamState
  let project = null;
  let openId = "";  // open plate
  let elementId = "";  // selected element of the open plate
  let operationId = "";  // selected operation of the selected element
  let tab = "plate";
  const analyses = {};  // plate id -> the last analysis shown (cleared when the project changes)
  // Unsaved edits by form: key -> the edited copy of the record, its fields as typed. Kept across replies and
  // reloads until saved or dropped by the operator, so a refused or conflicting save never loses them.
  const drafts = {};
  const exportChoice = {};  // the postprocessors chosen for the export
  const notesShown = new Set();  // plates whose import notes were shown
  const view = ZvView.create($("canvas"), BACKGROUND);
  window.zvTimings.viewReady = performance.now();

  function message(text, kind) {
    const box = $("message");
    box.textContent = text || "";
    box.className = text ? kind || "info" : "";
  }

  function number(v, digits) {
    return Number(v).toLocaleString("pl-PL", { maximumFractionDigits: digits === undefined ? 1 : digits });
  }

  function duration(seconds) {
    const s = Math.max(0, Math.round(Number(seconds) || 0));
    const h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), r = s % 60;
    const two = (n) => (n < 10 ? "0" : "") + n;
    return (h ? h + ":" + two(m) : m) + ":" + two(r);
  }

  const clone = (v) => JSON.parse(JSON.stringify(v));
  const element = (tag, className, text) => {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  };

  // --- field checks: the server's rules and messages, so that a wrong value is caught before it is sent

  class FieldError extends Error {}

  // A bound as the server prints it: six significant digits, exponent form below 1e-4 and from 1e6.
  function general(v) {
    if (v === 0) return "0";
    const fixed = Number(Number(v).toPrecision(6));
    const exponent = Math.floor(Math.log10(Math.abs(fixed)));
    if (exponent < -4 || exponent >= 6) {
      const [mantissa, power] = fixed.toExponential(5).split("e");
      const digits = power.replace(/^[+-]/, "");
      return mantissa.replace(/\.?0+$/, "") + "e" + (power[0] === "-" ? "-" : "+") + (digits.length < 2 ? "0" : "") + digits;
    }
    return String(fixed);
  }

  function toNumber(value, label, min, max) {
    if (typeof value === "boolean") throw new FieldError(label + ": oczekiwano liczby, nie wartości logicznej.");
    let n = NaN;
    if (typeof value === "number") n = value;
    else if (typeof value === "string") {
      let t = value.trim();
      if (/^[+-]?\d+,\d+$/.test(t)) t = t.replace(",", ".");  // a decimal comma as typed in Polish
      if (/^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(t)) n = Number(t);
      else throw new FieldError(label + ": wpisz liczbę.");
    } else throw new FieldError(label + ": wpisz liczbę.");
    if (!Number.isFinite(n) || n < min || n > max)
      throw new FieldError(label + ": dozwolony zakres " + general(min) + "–" + general(max) + ".");
    return n;
  }

  function toText(value, label, max) {
    const limit = max || 180;
    if (typeof value !== "string" || !value.trim() || [...value].length > limit)
      throw new FieldError(label + ": wymagany tekst (maks. " + limit + " znaków).");
    if (/[\u0000-\u001f]/.test(value)) throw new FieldError(label + ": niedozwolone znaki sterujące.");
    return value.trim();
  }

  function toIdentifier(value) {
    const text = value === null || value === undefined ? "" : String(value);
    if (!/^[A-Za-z0-9_-]{1,64}$/.test(text)) throw new FieldError("Nieprawidłowy identyfikator obiektu.");
    return text;
  }

  // Field descriptions: path in the record (dots for nested members), label as the server's messages name it,
  // and the rule.
  const num = (path, label, min, max, more) => Object.assign({ path, label, type: "number", min, max }, more);
  const txt = (path, label, more) => Object.assign({ path, label, type: "text" }, more);
  const flag = (path, label, more) => Object.assign({ path, label, type: "bool" }, more);
  const choice = (path, label, options, more) => Object.assign({ path, label, type: "select", options }, more);

  function getPath(record, path) {
    return path.split(".").reduce((o, k) => (o === null || o === undefined ? undefined : o[k]), record);
  }
  function setPath(record, path, value) {
    const keys = path.split(".");
    let o = record;
    for (let i = 0; i + 1 < keys.length; i++) {
      if (typeof o[keys[i]] !== "object" || o[keys[i]] === null) o[keys[i]] = {};
      o = o[keys[i]];
    }
    o[keys[keys.length - 1]] = value;
  }

  // The value of one field as the server would store it, or a FieldError with its message.
  function convert(field, raw) {
    switch (field.type) {
      case "number": {
        const n = toNumber(raw, field.label, field.min, field.max);
        if (field.whole && n !== Math.trunc(n)) throw new FieldError(field.whole);
        return field.integer ? Math.trunc(n) : n;
      }
      case "text":
        if (field.optional && (raw === undefined || raw === null || String(raw).trim() === "")) return "";
        return field.free ? String(raw === undefined || raw === null ? "" : raw).slice(0, field.max || 180)
          : toText(raw, field.label, field.max);
      case "id":
        return field.optional && !raw ? "" : toIdentifier(raw);
      case "bool":
        return raw === true || raw === "true";
      case "select": {
        const options = typeof field.options === "function" ? field.options() : field.options;
        const found = options.find((o) => String(o[0]) === String(raw));
        if (!found) throw new FieldError(field.label + ": wybierz jedną z możliwości.");
        return found[0];
      }
      default:
        return raw;
    }
  }

  // A checked copy of `record` with every field converted; throws the first field's FieldError.
  function checked(record, fields) {
    const out = clone(record);
    for (const field of fields) {
      if (field.when && !field.when(record)) continue;
      setPath(out, field.path, convert(field, getPath(record, field.path)));
    }
    return out;
  }

  // --- the records' rules

  const ELEMENT_FIELDS = [
    txt("name", "Nazwa elementu", { caption: "Nazwa" }),
    num("x", "Pozycja X", 0, 100000, { unit: "mm" }),
    num("y", "Pozycja Y", 0, 100000, { unit: "mm" }),
    choice("rotation", "Obrót", [[0, "0°"], [90, "90°"], [180, "180°"], [270, "270°"]]),
    num("final_width", "Docelowa szerokość elementu", 0.1, 100000, { unit: "mm" }),
    num("final_height", "Docelowa długość elementu", 0.1, 100000, { unit: "mm" }),
    num("manual_cut_kerf", "Rzaz piły", 0, 30, { unit: "mm" }),
    num("edge_banding.left", "Obrzeże left", 0, 20, { caption: "Obrzeże lewe", unit: "mm" }),
    num("edge_banding.right", "Obrzeże right", 0, 20, { caption: "Obrzeże prawe", unit: "mm" }),
    num("edge_banding.bottom", "Obrzeże bottom", 0, 20, { caption: "Obrzeże dolne", unit: "mm" }),
    num("edge_banding.top", "Obrzeże top", 0, 20, { caption: "Obrzeże górne", unit: "mm" }),
    txt("technology_note", "Uwagi technologiczne", { max: 500, free: true, area: true }),
  ];

  function checkElement(e) {
    const out = checked(e, ELEMENT_FIELDS);
    if (out.final_width > Number(e.width) + 0.001 || out.final_height > Number(e.height) + 0.001)
      throw new FieldError(out.name + ": wymiar docelowy nie może być większy od formatki technologicznej.");
    const b = out.edge_banding;
    if (b.left + b.right >= Number(e.width) || b.bottom + b.top >= Number(e.height))
      throw new FieldError(out.name + ": obrzeża są większe niż element.");
    return out;
  }

  const PLATE_FIELDS = [
    txt("name", "Nazwa płyty", { caption: "Nazwa" }),
    txt("material", "Materiał"),
    flag("grain", "Usłojenie płyty", { caption: "Usłojenie" }),
    choice("operation_order_mode", "Kolejność obróbek", [["automatic", "automatyczna"], ["manual", "ręczna"]]),
  ];

  const NEW_ELEMENT_FIELDS = [
    txt("name", "Nazwa elementu", { caption: "Nazwa" }),
    num("width", "Szerokość elementu", 1, 100000, { unit: "mm" }),
    num("height", "Długość elementu", 1, 100000, { unit: "mm" }),
    num("x", "Pozycja X", 0, 100000, { unit: "mm" }),
    num("y", "Pozycja Y", 0, 100000, { unit: "mm" }),
  ];

  const RESIZE_FIELDS = [
    num("width", "Szerokość elementu", 0.1, 100000, { unit: "mm" }),
    num("height", "Długość elementu", 0.1, 100000, { unit: "mm" }),
    num("spacing", "Odstęp elementów", 0, 100, { unit: "mm" }),
  ];

  const MILLING = (op) => ["contour", "pocket", "slot"].includes(op.kind);
  const HOLE = (op) => op.kind === "drill" || op.kind === "edge_drill";
  const toolOptions = (kinds, empty) => () => {
    const tools = (state && state.machine && state.machine.tools) || [];
    const list = tools.filter((t) => !kinds || kinds.includes(t.kind)).map((t) => [t.id, t.id + " · " + t.name]);
    return empty ? [["", "(brak)"]].concat(list) : list;
  };
  const CUT_SIDES = { contour: ["outside", "inside", "on_path"], pocket: ["inside", "on_path"], slot: ["on_path"] };
  const SIDE_NAMES = { outside: "po zewnętrznej", inside: "po wewnętrznej", on_path: "po obrysie" };

  const OPERATION_FIELDS = [
    txt("layer", "Warstwa"),
    num("depth", "Głębokość", 0.01, 100, { unit: "mm" }),
    Object.assign(choice("tool_id", "Narzędzie", toolOptions(null, true)), { keep: true }),
    flag("enabled", "Aktywność obróbki", { caption: "Aktywna" }),
    num("sequence", "Kolejność obróbki", 0, 100000000, { integer: true }),
    // Holes.
    num("x", "Otwór X", -100000, 100000, { unit: "mm", when: HOLE }),
    num("y", "Otwór Y", -100000, 100000, { unit: "mm", when: HOLE }),
    num("diameter", "Średnica otworu", 0.1, 200, { unit: "mm", when: HOLE }),
    choice("machining_mode", "Sposób wykonania", [["drill", "wiertło"], ["mill", "frez"]], { when: (op) => op.kind === "drill" }),
    choice("side", "Krawędź", [["left", "lewa"], ["right", "prawa"], ["bottom", "dolna"], ["top", "górna"]],
      { when: (op) => op.kind === "edge_drill" }),
    // The milling strategy.
    choice("cut_side", "Prowadzenie frezu", () => (CUT_SIDES[selectedOperationKind()] || []).map((s) => [s, SIDE_NAMES[s]]),
      { when: MILLING, strategy: true }),
    flag("entry_ramp", "Wejście po rampie", { when: MILLING, strategy: true }),
    flag("exit_ramp", "Wyjście po rampie", { when: MILLING, strategy: true }),
    num("ramp_angle", "Kąt rampy", 1, 45, { unit: "°", when: MILLING, strategy: true }),
    flag("corner_slowdown", "Spowolnienie narożników", { when: MILLING, strategy: true }),
    num("corner_slowdown_percent", "Spowolnienie narożników", 1, 90, { caption: "Spowolnienie (%)", unit: "%", when: MILLING, strategy: true }),
    num("stepover_percent", "Nakładanie ścieżki", 10, 90, { unit: "%", when: MILLING, strategy: true }),
    num("stock_allowance", "Naddatek", 0, 20, { unit: "mm", when: MILLING, strategy: true }),
    flag("finish_pass", "Przejście wykańczające", { when: MILLING, strategy: true }),
    num("finish_feed_percent", "Posuw wykańczający", 10, 100, { unit: "%", when: MILLING, strategy: true }),
    flag("use_second_tool", "Drugi frez", { when: (op) => op.kind === "pocket", strategy: true }),
    choice("secondary_tool_id", "Narzędzie drugiego frezu", toolOptions(["mill"], true), { when: (op) => op.kind === "pocket", strategy: true }),
    flag("corner_sharpen", "Wyostrzanie narożników", { when: (op) => op.kind === "pocket", strategy: true }),
    choice("corner_tool_id", "Frez kątowy", toolOptions(["vbit"], true), { when: (op) => op.kind === "pocket", strategy: true }),
    flag("onion_skin_enabled", "Pozostawienie cienkiej warstwy", { when: (op) => op.kind === "contour", strategy: true }),
    num("onion_skin_thickness", "Grubość pozostawionej warstwy", 0.1, 10, { unit: "mm", when: MILLING, strategy: true }),
    flag("tabs_enabled", "Mostki utrzymujące", { when: (op) => op.kind === "contour", strategy: true }),
    num("tab_count", "Liczba mostków", 2, 20, { whole: "Liczba mostków musi być liczbą całkowitą.", integer: true, when: MILLING, strategy: true }),
    num("tab_width", "Szerokość mostka", 2, 100, { unit: "mm", when: MILLING, strategy: true }),
    num("tab_height", "Wysokość mostka", 0.1, 10, { unit: "mm", when: MILLING, strategy: true }),
  ];

  function selectedOperationKind() {
    const op = currentOperation();
    return op ? op.kind : "";
  }

  function checkStrategy(kind, out) {
    if (kind !== "pocket" && (out.use_second_tool || out.corner_sharpen))
      throw new FieldError("Drugi frez i wyostrzanie narożników dotyczą kieszeni.");
    if (kind !== "contour" && (out.onion_skin_enabled || out.tabs_enabled))
      throw new FieldError("Cienka warstwa i mostki dotyczą wyłącznie konturu zewnętrznego.");
    if (out.onion_skin_enabled && out.tabs_enabled)
      throw new FieldError("Wybierz cienką warstwę albo mostki — nie używaj obu metod jednocześnie.");
  }

  function checkOperation(op, el, plate) {
    const out = checked(op, OPERATION_FIELDS);
    if (MILLING(op)) checkStrategy(op.kind, out);
    if (op.kind === "edge_drill") {
      const edge = out.side === "left" || out.side === "right" ? Number(el.height) : Number(el.width);
      if (out.x > edge) throw new FieldError(el.name + ": pozycja wiercenia boku wykracza poza długość wybranej krawędzi.");
      if (out.y > Number(plate.thickness)) throw new FieldError(el.name + ": wysokość wiercenia boku wykracza poza grubość materiału.");
    }
    return out;
  }

  const MACHINE_FIELDS = [
    txt("name", "Nazwa maszyny", { caption: "Nazwa" }),
    txt("model", "Model", { optional: true, free: true }),
    num("width", "Szerokość stołu", 50, 100000, { unit: "mm" }),
    num("height", "Długość stołu", 50, 100000, { unit: "mm" }),
    num("spoilboard", "Aktualny podkład", 0, 100, { unit: "mm" }),
    choice("origin", "Punkt bazowy", [["bottom_left", "lewy dolny"], ["bottom_right", "prawy dolny"], ["top_left", "lewy górny"], ["top_right", "prawy górny"]]),
    choice("axis_x", "Oś X", [["right", "w prawo"], ["left", "w lewo"]]),
    choice("axis_y", "Oś Y", [["up", "w górę"], ["down", "w dół"]]),
    num("minimum_part_width", "Minimalna szerokość elementu", 1, 10000, { unit: "mm" }),
    num("minimum_part_height", "Minimalna długość elementu", 1, 10000, { unit: "mm" }),
    flag("capabilities.nesting", "Możliwość nesting", { caption: "Nesting" }),
    flag("capabilities.drilling", "Możliwość drilling", { caption: "Wiercenie" }),
    flag("capabilities.edge_drilling", "Możliwość edge_drilling", { caption: "Wiercenie w krawędzi" }),
    txt("output_paths.nesting", "Folder programów nestingu", { optional: true, free: true, max: 1024, browse: true }),
    txt("output_paths.edge", "Folder programów krawędzi", { optional: true, free: true, max: 1024, browse: true }),
    choice("nesting_postprocessor_id", "Postprocesor nestingu", () => processorOptions("nesting", "nesting_postprocessor_id")),
    choice("edge_postprocessor_id", "Postprocesor krawędzi", () => processorOptions("edge", "edge_postprocessor_id")),
    flag("atc", "ATC", { caption: "Automatyczna zmiana narzędzi (ATC)" }),
    choice("installed_tool_id", "Założone narzędzie", () => machineToolOptions()),
    num("rapid_feed", "Posuw szybki", 1, 100000, { unit: "mm/min" }),
    num("tool_change_seconds", "Zmiana narzędzia", 0, 300, { unit: "s" }),
    num("safe_height", "Wysokość przejazdu", 2, 100, { unit: "mm" }),
    flag("park_enabled", "Odjazd po zakończeniu"),
    choice("park_mode", "Pozycja końcowa", [["end_table", "koniec stołu"], ["custom", "własne współrzędne"]]),
    num("park_x", "Pozycja parkowania X", 0, 100000, { unit: "mm" }),
    num("park_y", "Pozycja parkowania Y", 0, 100000, { unit: "mm" }),
  ];

  const VBIT = (t) => t.kind === "vbit";
  const TOOL_FIELDS = [
    { path: "id", label: "Id", type: "id" },
    num("number", "Numer narzędzia", 1, 999, { caption: "Nr", whole: "Numery i identyfikatory narzędzi muszą być unikalne i całkowite.", integer: true }),
    txt("name", "Nazwa narzędzia", { caption: "Nazwa" }),
    choice("kind", "Rodzaj", [["mill", "frez"], ["drill", "wiertło"], ["vbit", "frez kątowy"]]),
    num("diameter", "Średnica narzędzia", 0.1, 200, { caption: "Średnica" }),
    num("feed", "Posuw", 1, 100000),
    num("plunge", "Posuw Z", 1, 100000),
    num("rpm", "Obroty", 1, 100000),
    num("stepdown", "Głębokość przejścia", 0.1, 100, { caption: "Przejście" }),
    num("stepover", "Krok frezowania", 0.05, 0.8, { caption: "Krok" }),
    num("angle", "Kąt frezu", 10, 170, { caption: "Kąt", when: VBIT }),
    num("tip_diameter", "Średnica końcówki", 0, 200, { caption: "Końcówka", when: VBIT }),
  ];

  // Layer templates, edited inside the machine's draft: the fields of template `i` with their paths in the
  // profile. The strategy fields are those of the operations, with the template's own kind.
  const TEMPLATE_KINDS = [["contour", "Kontur"], ["pocket", "Kieszeń"], ["slot", "Rowek"], ["drill", "Otwór"],
    ["edge_drill", "Otwór w krawędzi"]];
  const DRILLING = (kind) => kind === "drill" || kind === "edge_drill";
  const STRATEGY_DEFAULTS = { cut_side: "", entry_ramp: false, exit_ramp: false, ramp_angle: 5, corner_slowdown: false,
    corner_slowdown_percent: 40, stepover_percent: 50, stock_allowance: 0, finish_pass: false, finish_feed_percent: 70,
    use_second_tool: false, secondary_tool_id: "", corner_sharpen: false, corner_tool_id: "", onion_skin_enabled: false,
    onion_skin_thickness: 0.5, tabs_enabled: false, tab_count: 4, tab_width: 12, tab_height: 2 };
  const templateToolOptions = (kinds, empty) => () => {
    const list = ((drafts.machine || state.machine).tools || []).filter((t) => kinds.includes(t.kind))
      .map((t) => [String(t.id), t.id + " · " + t.name]);
    return empty ? [["", "(brak)"]].concat(list) : list;
  };

  function templateFields(i) {
    const at = (path) => "templates." + i + "." + path;
    const current = () => ((drafts.machine || state.machine).templates || [])[i] || {};
    const fields = [
      txt(at("layer"), "Warstwa"),
      Object.assign(choice(at("kind"), "Rodzaj obróbki", TEMPLATE_KINDS), {
        // A new kind takes the strategy defaults it lacks, its own side of the path, only the features it
        // allows (hidden fields must not keep values the server refuses) and a main tool it may use.
        after: (m) => {
          const t = m.templates[i];
          if (!DRILLING(t.kind)) {
            for (const [k, v] of Object.entries(STRATEGY_DEFAULTS)) if (t[k] === undefined) t[k] = v;
            t.cut_side = CUT_SIDES[t.kind][0];
            if (t.kind !== "pocket") t.use_second_tool = t.corner_sharpen = false;
            if (t.kind !== "contour") t.onion_skin_enabled = t.tabs_enabled = false;
          }
          const usable = templateToolOptions(DRILLING(t.kind) ? ["drill"] : ["mill"])();
          if (!usable.some((o) => o[0] === t.tool_id) && usable.length) t.tool_id = usable[0][0];
        },
      }),
      // The main tool: a drill for holes, a mill for the rest.
      choice(at("tool_id"), "Narzędzie", () => templateToolOptions(DRILLING(current().kind) ? ["drill"] : ["mill"])()),
      num(at("depth"), "Głębokość szablonu", 0.01, 100, { caption: "Głębokość", unit: "mm" }),
    ];
    const options = {
      cut_side: () => (CUT_SIDES[current().kind] || []).map((side) => [side, SIDE_NAMES[side]]),
      secondary_tool_id: templateToolOptions(["mill"], true),
      corner_tool_id: templateToolOptions(["vbit"], true),
    };
    for (const f of OPERATION_FIELDS) {
      if (!f.strategy) continue;
      const when = (m) => {
        const kind = (((m && m.templates) || [])[i] || {}).kind;
        return !DRILLING(kind) && f.when({ kind });
      };
      fields.push(Object.assign({}, f, { path: at(f.path), when }, options[f.path] ? { options: options[f.path] } : {}));
    }
    return fields;
  }

  // The profile's templates as the server checks them; `out` is the checked profile with its tools.
  function checkTemplates(m, out) {
    const list = m.templates === undefined ? [] : m.templates;
    if (!Array.isArray(list) || list.length > 500) throw new FieldError("Zbyt wiele szablonów warstw.");
    const tools = new Map(out.tools.map((t) => [t.id, t]));
    const layers = new Set();
    return list.map((raw, i) => {
      const layer = toText(raw.layer, "Warstwa");
      if (layers.has(layer) || !TEMPLATE_KINDS.some((k) => k[0] === raw.kind) || !tools.has(raw.tool_id))
        throw new FieldError("Szablon: warstwa musi być unikalna, obróbka i narzędzie prawidłowe.");
      layers.add(layer);
      const t = { layer, kind: raw.kind, tool_id: raw.tool_id, depth: toNumber(raw.depth, "Głębokość szablonu", 0.01, 100) };
      if (!DRILLING(raw.kind)) {
        const strategy = checked({ templates: m.templates }, templateFields(i).slice(4)).templates[i];
        for (const k of Object.keys(STRATEGY_DEFAULTS)) t[k] = strategy[k];
        checkStrategy(raw.kind, t);
      }
      if (tools.get(t.tool_id).kind !== (DRILLING(t.kind) ? "drill" : "mill"))
        throw new FieldError("Szablon ma narzędzie niezgodne z rodzajem obróbki.");
      if (t.use_second_tool && !(tools.get(t.secondary_tool_id) && tools.get(t.secondary_tool_id).kind === "mill"))
        throw new FieldError("Szablon dwóch frezów wymaga drugiego frezu z bazy.");
      if (t.corner_sharpen && !(tools.get(t.corner_tool_id) && tools.get(t.corner_tool_id).kind === "vbit"))
        throw new FieldError("Wyostrzanie narożników wymaga frezu kątowego z bazy.");
      return t;
    });
  }

  function processorOptions(role, member) {
    const list = [["", "(brak)"]];
    for (const p of (state && state.postprocessors) || [])
      if ((p.roles || []).includes(role)) list.push([p.id, p.name + " " + p.version + " (" + p.id + ")"]);
    const draft = drafts.machine || (state && state.machine) || {};
    for (const source of [state && state.machine, draft]) {
      const current = source ? source[member] : "";
      if (current && !list.some((o) => o[0] === current)) list.push([current, current + " (nie zainstalowany)"]);
    }
    return list;
  }

  function machineToolOptions() {
    const tools = (drafts.machine || state.machine).tools || [];
    return tools.map((t) => [String(t.id), String(t.id) + " · " + t.name]);
  }

  function checkMachine(m) {
    const out = checked(m, MACHINE_FIELDS);
    if (!Array.isArray(m.tools) || m.tools.length < 1 || m.tools.length > 200)
      throw new FieldError("Baza musi zawierać 1–200 narzędzi.");
    const ids = new Set(), numbers = new Set();
    out.tools = m.tools.map((t) => {
      const tool = checked(t, TOOL_FIELDS.filter((f) => f.path !== "tip_diameter"));
      if (ids.has(tool.id) || numbers.has(tool.number))
        throw new FieldError("Numery i identyfikatory narzędzi muszą być unikalne i całkowite.");
      ids.add(tool.id);
      numbers.add(tool.number);
      if (VBIT(t)) tool.tip_diameter = toNumber(t.tip_diameter, "Średnica końcówki", 0, tool.diameter);
      else { delete tool.angle; delete tool.tip_diameter; }
      return tool;
    });
    if (!ids.has(out.installed_tool_id)) throw new FieldError("Założone narzędzie nie istnieje w bazie.");
    out.templates = checkTemplates(m, out);
    if (out.park_mode === "end_table") out.park_y = out.height;
    if (out.park_x > out.width || out.park_y > out.height)
      throw new FieldError("Pozycja parkowania znajduje się poza stołem maszyny.");
    return out;
  }

  // --- requests

  async function readJson(response) {
    try { return await response.json(); } catch (e) { return { ok: false, error: "Nieprawidłowa odpowiedź serwera CAM." }; }
  }

  async function loadState(pending) {
    const response = await (pending || fetch("/api/state", { cache: "no-store" }));
    const reply = await readJson(response);
    if (!reply.ok) throw new Error(reply.error || "Nie udało się wczytać projektu.");
    applyState(reply);
  }

  function headers() {
    return { "Content-Type": "application/json", "X-Zelvaro-CSRF": token };
  }

  // The reply of a POST whose status and "ok" say it was refused: a revision conflict reloads the project and
  // says so (the unsaved edits stay in their forms); other refusals show the server's message.
  async function refused(response, reply) {
    if (response.status === 409) {
      await loadState().catch(() => {});
      const kept = Object.keys(drafts).length
        ? " Twoje niezapisane zmiany pozostały w formularzach — sprawdź je i zapisz ponownie."
        : " Powtórz ostatnią czynność.";
      message((reply.error ? reply.error + "\n" : "") + CONFLICT_TEXT + kept, "error");
      return;
    }
    message(reply.error || "Serwer CAM odrzucił żądanie.", "error");
  }

  // A POST with the page's token. Returns the reply object, or null when the request was refused.
  async function post(path, body) {
    let response;
    try {
      response = await fetch(path, { method: "POST", cache: "no-store", headers: headers(), body: JSON.stringify(body) });
    } catch (e) {
      message("Brak połączenia z serwerem CAM.", "error");
      return null;
    }
    const reply = await readJson(response);
    if (!response.ok || !reply.ok) {
      await refused(response, reply);
      return null;
    }
    return reply;
  }

  // The desktop program's view saves a download itself and says where it went (a browser shows its own list).
  window.zvDownloadSaved = (file, path) => message("Zapisano plik „" + file + "” w: " + path, "info");
  window.zvDownloadFailed = (file, reason) =>
    message("Nie zapisano pliku" + (file ? " „" + file + "”" : "") + (reason ? ": " + reason : "."), "error");

  // A POST whose success is a ZIP attachment (or a JSON reply); the ZIP is handed to the browser as a download.
  // Returns {file, size} for a download, the reply object for JSON, or null when refused.
  async function postDownload(path, body) {
    let response;
    try {
      response = await fetch(path, { method: "POST", cache: "no-store", headers: headers(),
        body: body === undefined ? undefined : JSON.stringify(body) });
    } catch (e) {
      message("Brak połączenia z serwerem CAM.", "error");
      return null;
    }
    const type = response.headers.get("Content-Type") || "";
    if (response.ok && type.startsWith("application/zip")) {
      const blob = await response.blob();
      const disposition = response.headers.get("Content-Disposition") || "";
      const match = /filename="([^"]*)"/.exec(disposition);
      const file = match ? match[1] : "Zelvaro-CAM.zip";
      const url = URL.createObjectURL(blob);
      const link = element("a");
      link.href = url;
      link.download = file;
      document.body.append(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(url), 60000);
      return { file, size: blob.size };
    }
    const reply = await readJson(response);
    if (!response.ok || !reply.ok) {
      await refused(response, reply);
      return null;
    }
    return reply;
  }

  // Saves the project changed by `change` (called on a copy) through the whole-project route; the drafts named
  // are dropped when the server has stored the change.
  async function saveProject(change, draftKeys, done) {
    const copy = clone(project);
    change(copy);
    const reply = await post("/api/project", { project: copy, base_revision: project.revision });
    if (!reply) return false;
    for (const key of draftKeys) delete drafts[key];
    applyState(reply);
    message(done || "Zapisano zmiany.", "info");
    return true;
  }

  // --- state

  function applyState(reply) {
    window.zvTimings.stateReply = performance.now();
    window.zvTimings.firstPaint = 0;
    window.zvTimings.presented = 0;
    if (reply.csrf) token = reply.csrf;
    const previous = project;
    state = reply;
    project = reply.project;
    if (!previous || previous.revision !== project.revision) for (const k in analyses) delete analyses[k];
    $("status").textContent = project.name + " · rewizja " + project.revision + " · płyty: " + project.plates.length;
    if (!project.plates.some((p) => p.id === openId)) openId = project.plates.length ? project.plates[0].id : "";
    const plate = currentPlate();
    if (!plate || !plate.elements.some((e) => e.id === elementId)) { elementId = ""; operationId = ""; }
    const el = currentElement();
    if (!el || !el.operations.some((o) => o.id === operationId)) operationId = "";
    dropOrphanDrafts();
    if (previous) renderAll(true);
    else {
      // First load: the plate and the list go on screen first; the open tab follows after that frame.
      drawPlate(true);
      renderList();
      requestAnimationFrame(() => setTimeout(() => { renderTab(); renderUnsaved(); }, 0));
    }
    showImportNotes();
  }

  // What the import noted about a handed-over plate (a sheet turned to fit the machine table, ...), shown the
  // first time that plate is on screen.
  function showImportNotes() {
    const notes = state && state.import_notes ? state.import_notes[openId] : null;
    if (!notes || !notes.length || notesShown.has(openId)) return;
    notesShown.add(openId);
    message(notes.map((n) => "Uwaga: " + n).join("\n"), "error");
  }

  // Drafts whose record no longer exists cannot be saved; the operator is told which were dropped.
  function dropOrphanDrafts() {
    const gone = [];
    for (const key of Object.keys(drafts)) {
      const [kind, id] = key.split(":");
      let exists = true;
      if (kind === "element" || kind === "resize") exists = !!findElement(id);
      else if (kind === "operation") exists = !!findOperation(id);
      else if (kind === "plate" || kind === "new-element") exists = project.plates.some((p) => p.id === id);
      if (!exists) { gone.push(drafts[key].name || id); delete drafts[key]; }
    }
    if (gone.length) message("Niezapisane zmiany usuniętych obiektów zostały odrzucone: " + gone.join(", ") + ".", "error");
  }

  function currentPlate() {
    return project ? project.plates.find((p) => p.id === openId) || null : null;
  }
  function currentElement() {
    const plate = currentPlate();
    return plate ? plate.elements.find((e) => e.id === elementId) || null : null;
  }
  function currentOperation() {
    const el = currentElement();
    return el ? el.operations.find((o) => o.id === operationId) || null : null;
  }
  function findElement(id) {
    for (const p of project.plates) for (const e of p.elements) if (e.id === id) return e;
    return null;
  }
  function findOperation(id) {
    for (const p of project.plates) for (const e of p.elements) for (const o of e.operations) if (o.id === id) return o;
    return null;
  }

  function badges(plate) {
    const out = [];
    if (plate.saved) out.push(["ok", "Zatwierdzona"]);
    else if (plate.locked) out.push(["warn", "Zmieniona po zatwierdzeniu"]);
    else out.push(["idle", "Niezatwierdzona"]);
    const a = analyses[plate.id];
    if (a) {
      if (a.errors.length) out.push(["error", "Błędy: " + a.errors.length]);
      if (a.warnings.length) out.push(["warn", "Ostrzeżenia: " + a.warnings.length]);
      if (!a.errors.length && !a.warnings.length) out.push(["ok", "Bez uwag"]);
    }
    if (plate.small_elements && plate.small_elements.length) out.push(["warn", "Małe elementy: " + plate.small_elements.length]);
    return out;
  }

  // The drawing first, then the list and the open tab only; the other tabs are built when they are opened.
  function renderAll(keepView) {
    drawPlate(keepView);
    renderList();
    renderTab();
    renderUnsaved();
  }

  function renderTab() {
    if (tab === "project") renderProjectTab();
    else if (tab === "plate") renderPlate();
    else if (tab === "element") renderElementTab();
    else if (tab === "machine") renderMachineTab();
    else if (tab === "export") renderExportTab();
  }

  function renderUnsaved() {
    const count = Object.keys(drafts).length;
    const box = $("unsaved");
    box.hidden = !count;
    box.textContent = count ? "Niezapisane zmiany: " + count : "";
  }

  function renderList() {
    const list = $("plates");
    list.textContent = "";
    for (const plate of project.plates) {
      const item = element("li");
      item.dataset.id = plate.id;
      if (plate.id === openId) item.className = "active";
      const size = number(plate.width) + " × " + number(plate.height) + " × " + number(plate.thickness) +
        " mm · elementy: " + plate.elements.length;
      item.append(element("div", "plate-name", plate.name), element("div", "plate-size", size));
      for (const [kind, text] of badges(plate)) item.append(element("span", "badge " + kind, text));
      item.addEventListener("click", () => {
        if (openId === plate.id) return;
        openId = plate.id;
        elementId = "";
        operationId = "";
        message("");
        renderAll(false);
        showImportNotes();
      });
      list.append(item);
    }
  }

  // --- drawing

  function rotate(p, degrees) {
    const a = ((degrees % 360) + 360) % 360;
    if (a === 0) return p;
    if (a === 90) return [-p[1], p[0]];
    if (a === 180) return [-p[0], -p[1]];
    if (a === 270) return [p[1], -p[0]];
    const r = (degrees * Math.PI) / 180, c = Math.cos(r), s = Math.sin(r);
    return [p[0] * c - p[1] * s, p[0] * s + p[1] * c];
  }

  // Element coordinates to plate coordinates: rotated, then moved so that the rotated outline starts at x, y.
  function placement(el) {
    const angle = Number(el.rotation) || 0;
    let minX = Infinity, minY = Infinity;
    for (const p of el.outline || []) {
      const r = rotate(p, angle);
      minX = Math.min(minX, r[0]);
      minY = Math.min(minY, r[1]);
    }
    const dx = (Number(el.x) || 0) - minX, dy = (Number(el.y) || 0) - minY;
    return (p) => { const r = rotate(p, angle); return [r[0] + dx, r[1] + dy]; };
  }

  function polyline(segs, points, closed) {
    for (let i = 0; i + 1 < points.length; i++) segs.push(points[i][0], points[i][1], points[i + 1][0], points[i + 1][1]);
    if (closed && points.length > 2) {
      const a = points[points.length - 1], b = points[0];
      segs.push(a[0], a[1], b[0], b[1]);
    }
  }

  function circle(segs, to, x, y, d) {
    const pts = [];
    for (let i = 0; i < 24; i++) {
      const t = (i / 24) * Math.PI * 2;
      pts.push(to([x + (d / 2) * Math.cos(t), y + (d / 2) * Math.sin(t)]));
    }
    polyline(segs, pts, true);
  }

  function operationShape(segs, to, op) {
    if (op.kind === "drill") circle(segs, to, op.x, op.y, op.diameter);
    else if (op.kind === "edge_drill") circle(segs, to, op.x, op.y, Math.max(op.diameter, 4));
    else if (op.kind === "pocket") polyline(segs, op.points.map(to), true);
    else if (op.kind === "slot") polyline(segs, op.points.map(to), false);
  }

  function plateLayers(plate) {
    const layer = (color) => ({ color, segs: [] });
    const L = { plate: layer(COLORS.plate), remainder: layer(COLORS.remainder), outline: layer(COLORS.outline),
      drill: layer(COLORS.drill), pocket: layer(COLORS.pocket), slot: layer(COLORS.slot), edge: layer(COLORS.edge) };
    const selected = layer(COLORS.selected);
    const W = Number(plate.width), H = Number(plate.height);
    polyline(L.plate.segs, [[0, 0], [W, 0], [W, H], [0, H]], true);
    const r = plate.remainder;
    if (r) polyline(L.remainder.segs, [[r.x, r.y], [r.x + r.width, r.y], [r.x + r.width, r.y + r.height], [r.x, r.y + r.height]], true);
    for (const el of plate.elements) {
      const to = placement(el);
      const picked = el.id === elementId && !operationId;
      polyline(picked ? selected.segs : L.outline.segs, (el.outline || []).map(to), true);
      for (const op of el.operations || []) {
        if (op.enabled === false && op.id !== operationId) continue;
        const target = op.id === operationId ? selected : op.kind === "edge_drill" ? L.edge : L[op.kind];
        if (target) operationShape(target.segs, to, op);
      }
    }
    return Object.values(L).concat([selected]);
  }

  // A path point as [x, y, z] or {x, y, z}.
  const xy = (p) => (Array.isArray(p) ? p : [p.x, p.y]);

  // The analysis segments by job, rapid moves apart; the jobs in order of their first move. A job is one group of
  // like operations (same kind, layer, tool and strategy), or a single operation outside the groups.
  // The jobs of the last plate and analysis asked for (up to 200 000 segments): forms redraw the page often.
  let jobsMemo = { plate: null, analysis: null, value: null };
  function jobsOf(plate, analysis) {
    if (jobsMemo.plate !== plate || jobsMemo.analysis !== analysis)
      jobsMemo = { plate, analysis, value: sortJobs(plate, analysis) };
    return jobsMemo.value;
  }

  function sortJobs(plate, analysis) {
    const names = {};
    for (const el of plate.elements) for (const op of el.operations || []) names[op.id] = { element: el.name, op };
    const groupOf = {};
    (analysis.groups || plate.groups || []).forEach((g, i) => {
      for (const m of g.members || []) groupOf[m.operation_id] = { index: i, group: g };
    });
    const jobs = new Map();
    const rapid = { color: COLORS.rapid, segs: [], detail: true };
    let rapidSeconds = 0;
    for (const s of analysis.segments) {
      const seconds = Number(s.seconds) || 0;
      const a = xy(s.from), b = xy(s.to);
      if (s.mode === "rapid" || s.mode === "toolchange" || !s.operation_id) {
        rapid.segs.push(a[0], a[1], b[0], b[1]);
        rapidSeconds += seconds;
        continue;
      }
      const grouped = groupOf[s.operation_id];
      const key = grouped ? "g" + grouped.index : "o" + s.operation_id;
      let job = jobs.get(key);
      if (!job) {
        const known = names[s.operation_id];
        const kind = KIND_NAMES[s.kind] || s.kind || "Obróbka";
        const count = grouped ? (grouped.group.members || []).length : 1;
        const layer = grouped ? grouped.group.layer : known ? known.op.layer : "";
        const where = count > 1 ? "obróbki: " + count : known ? known.element : "";
        const color = JOB_COLORS[jobs.size % JOB_COLORS.length];
        job = { name: kind + (layer ? " " + layer : "") + (where ? " · " + where : ""), tool: s.tool_id, seconds: 0,
          color: [color[0], color[1], color[2], 1], segs: [], detail: true };
        jobs.set(key, job);
      }
      job.segs.push(a[0], a[1], b[0], b[1]);
      job.seconds += seconds;
    }
    return { jobs: [...jobs.values()], rapid, rapidSeconds };
  }

  // What the drawing shows; the same again is not uploaded again.
  let drawn = [];
  function drawPlate(keepView) {
    const plate = currentPlate();
    $("empty").style.display = plate ? "none" : "flex";
    $("empty").textContent = project.plates.length ? "Wybierz płytę z listy." : "Projekt nie ma płyt: dodaj płytę albo zaimportuj rysunek DXF.";
    if (!plate) { drawn = []; view.show([], null, false); return; }
    const analysis = analyses[plate.id];
    const shown = [plate, elementId, operationId, analysis];
    if (shown.every((v, i) => v === drawn[i])) {
      if (!keepView) view.fit();
      return;
    }
    drawn = shown;
    const layers = plateLayers(plate);
    if (analysis) {
      const { jobs, rapid } = jobsOf(plate, analysis);
      layers.splice(layers.length - 1, 0, rapid, ...jobs);
    }
    view.show(layers, { minX: 0, minY: 0, maxX: Number(plate.width), maxY: Number(plate.height) }, keepView);
  }

  function renderPlate() {
    const plate = currentPlate();
    $("analyse").disabled = !plate;
    $("approve").disabled = !plate;
    $("plate-title").textContent = plate ? plate.name : "Płyta";
    const facts = $("facts"), jobsList = $("jobs"), findings = $("findings");
    for (const box of [facts, jobsList, findings, $("elements"), $("plate-form"), $("add-element-form")]) box.textContent = "";
    $("scope").textContent = "";
    if (!plate) return;
    const fact = (label, value) => facts.append(element("dt", "", label), element("dd", "", value));
    fact("Wymiary", number(plate.width) + " × " + number(plate.height) + " × " + number(plate.thickness) + " mm");
    fact("Materiał", plate.material);
    fact("Elementy", String(plate.elements.length));
    fact("Stan", plate.saved ? "zatwierdzona" : plate.locked ? "zmieniona po zatwierdzeniu" : "niezatwierdzona");
    if (plate.remainder) fact("Odpad użytkowy", number(plate.remainder.width) + " × " + number(plate.remainder.height) + " mm");

    const analysis = analyses[plate.id];
    if (analysis) {
      const { jobs, rapid, rapidSeconds } = jobsOf(plate, analysis);
      fact("Czas (szacunek)", duration(analysis.timing.total));
      fact("Odcinki ścieżek", String(analysis.segments.length));
      for (const job of jobs) jobRow(jobsList, job.color, job.name + (job.tool ? " (" + job.tool + ")" : ""), job.seconds);
      if (rapid.segs.length || rapidSeconds) jobRow(jobsList, COLORS.rapid, "Przejazdy i zmiany narzędzia", rapidSeconds);
      for (const text of analysis.errors) finding(findings, "error", text);
      for (const text of analysis.warnings) finding(findings, "warn", text);
      $("scope").textContent = analysis.scope || "";
    } else {
      jobsList.append(element("li", "", "Naciśnij „Analizuj”, aby zobaczyć ścieżki narzędzi i czas obróbki."));
    }

    const small = new Set(plate.small_elements || []);
    for (const el of plate.elements) {
      const li = element("li", el.id === elementId ? "active" : "");
      li.dataset.id = el.id;
      li.append(element("span", "element-name", el.name),
        element("span", "element-size", number(el.width) + " × " + number(el.height)));
      if (small.has(el.id)) li.append(element("span", "badge warn", "mały"));
      if (drafts["element:" + el.id]) li.append(element("span", "badge warn", "niezapisany"));
      li.addEventListener("click", () => selectElement(el.id, true));
      $("elements").append(li);
    }
    const locked = plate.locked;
    form($("plate-form"), "plate:" + plate.id, plate, PLATE_FIELDS, {
      locked, save: "Zapisz płytę",
      onSave: (values) => saveProject((copy) => {
        const p = copy.plates.find((x) => x.id === plate.id);
        for (const f of PLATE_FIELDS) setPath(p, f.path, getPath(values, f.path));
      }, ["plate:" + plate.id]),
      check: (d) => checked(d, PLATE_FIELDS),
    });
    const fresh = { name: "Element", width: 600, height: 400, x: 0, y: 0 };
    form($("add-element-form"), "new-element:" + plate.id, fresh, NEW_ELEMENT_FIELDS, {
      locked, save: "Dodaj element",
      check: (d) => checked(d, NEW_ELEMENT_FIELDS),
      onSave: async (values) => {
        const reply = await post("/api/add-element", Object.assign({ base_revision: project.revision, plate_id: plate.id }, values));
        if (!reply) return;
        delete drafts["new-element:" + plate.id];
        applyState(reply);
        message("Dodano element „" + values.name + "”.", "info");
      },
    });
  }

  function jobRow(list, color, text, seconds) {
    const li = element("li");
    const swatch = element("span", "swatch");
    swatch.style.background = "rgb(" + color.slice(0, 3).map((c) => Math.round(c * 255)).join(",") + ")";
    li.append(swatch, element("span", "job-name", text), element("span", "job-time", duration(seconds)));
    list.append(li);
  }

  function finding(list, kind, text) {
    list.append(element("li", kind, text));
  }

  function selectElement(id, showTab) {
    elementId = id;
    operationId = "";
    renderAll(true);
    if (showTab) showTabNamed("element");
  }

  // A click on the drawing selects the element under it (the topmost, last drawn).
  view.onPick((x, y) => {
    const plate = currentPlate();
    if (!plate) return;
    for (let i = plate.elements.length - 1; i >= 0; i--) {
      const el = plate.elements[i];
      const to = placement(el);
      if (inside([x, y], (el.outline || []).map(to))) { selectElement(el.id, true); return; }
    }
  });

  function inside(p, polygon) {
    let hit = false;
    for (let i = 0, j = polygon.length - 1; i < polygon.length; j = i++) {
      const a = polygon[i], b = polygon[j];
      if ((a[1] > p[1]) !== (b[1] > p[1]) && p[0] < ((b[0] - a[0]) * (p[1] - a[1])) / (b[1] - a[1]) + a[0]) hit = !hit;
    }
    return hit;
  }

  // First paint of a plate after the state reply (the page's own timing figures): the plate drawn on the canvas,
  // and the next frame, by which the browser has shown it.
  view.onDraw((frames, full) => {
    const t = window.zvTimings;
    t.draws = frames;
    if (full) t.fullDraws++;
    if (t.firstPaint || !t.stateReply || !currentPlate()) return;
    t.firstPaint = performance.now() - t.stateReply;
    requestAnimationFrame(() => { t.presented = performance.now() - t.stateReply; });
  });

  // --- forms

  // Builds the inputs of `fields` for `source` (or its draft under `key`); typing makes a draft. options:
  // save (button text), onSave(checked values), check(draft) -> checked values or FieldError, locked, extra;
  // inline: the inputs only, saved by another form of the same draft. A field's `after(draft)` runs after a
  // choice or checkbox changed it; `browse` adds a button that asks the server for a folder.
  function form(box, key, source, fields, options) {
    box.textContent = "";
    const record = drafts[key] || source;
    const grid = element("div", "form");
    const touch = () => {
      if (!drafts[key]) drafts[key] = clone(source);
      return drafts[key];
    };
    for (const field of fields) {
      if (field.when && !field.when(record)) continue;
      const id = "f-" + key.replace(/[^A-Za-z0-9_-]/g, "_") + "-" + field.path.replace(/\./g, "_");
      const label = element("label", "", field.caption || field.label);
      label.htmlFor = id;
      let input;
      const value = getPath(record, field.path);
      if (field.type === "bool") {
        input = element("input");
        input.type = "checkbox";
        input.checked = value === true || value === "true";
        input.addEventListener("change", () => {
          setPath(touch(), field.path, input.checked);
          if (field.after) field.after(touch());
          changed();
        });
      } else if (field.type === "select") {
        input = element("select");
        const list = typeof field.options === "function" ? field.options() : field.options;
        for (const [v, text] of list) {
          const o = element("option", "", text);
          o.value = String(v);
          input.append(o);
        }
        if (!list.some((o) => String(o[0]) === String(value))) {
          const o = element("option", "", String(value === undefined ? "" : value));
          o.value = String(value === undefined ? "" : value);
          input.append(o);
        }
        input.value = String(value === undefined ? "" : value);
        input.addEventListener("change", () => {
          const picked = list.find((o) => String(o[0]) === input.value);
          setPath(touch(), field.path, picked ? picked[0] : input.value);
          if (field.after) field.after(touch());
          changed();
        });
      } else {
        input = element(field.area ? "textarea" : "input");
        if (!field.area) input.type = "text";
        input.value = value === undefined || value === null ? "" : String(value);
        input.addEventListener("input", () => { setPath(touch(), field.path, input.value); changed(false); });
      }
      input.id = id;
      input.dataset.path = field.path;
      input.disabled = !!options.locked;
      const row = element("div", "row" + (field.type === "bool" ? " check" : ""));
      row.append(label, input);
      if (field.unit) row.append(element("span", "unit", field.unit));
      if (field.browse) {
        row.classList.add("browse");
        const pick = element("button", "small", "Wybierz…");
        pick.title = "Wybierz folder na tym komputerze";
        pick.dataset.browse = field.path;
        pick.disabled = !!options.locked;
        pick.addEventListener("click", () => busy(pick, async () => {
          const folder = await chooseFolder(input.value);
          if (folder === null) return;
          setPath(touch(), field.path, folder);
          renderAll(true);
          message("Wybrano folder: " + folder + "\nZapisz, aby zachować zmianę.", "info");
        }));
        row.append(pick);
      }
      grid.append(row);
    }
    box.append(grid);
    if (options.extra) options.extra(box, record, touch);
    if (options.inline) return;
    const actions = element("div", "actions");
    const save = element("button", "primary", options.save || "Zapisz");
    save.disabled = !!options.locked;
    save.addEventListener("click", () => busy(save, async () => {
      let values;
      try {
        values = options.check(drafts[key] || source);
      } catch (e) {
        if (!(e instanceof FieldError)) throw e;
        message(e.message, "error");
        return;
      }
      await options.onSave(values);
    }));
    actions.append(save);
    if (drafts[key]) {
      const drop = element("button", "", "Odrzuć zmiany");
      drop.addEventListener("click", () => { delete drafts[key]; message(""); renderAll(true); });
      actions.append(drop, element("span", "dirty", "niezapisane"));
    }
    if (options.locked) actions.append(element("span", "note", "Płyta zatwierdzona: zmiany tylko na nowej płycie."));
    box.append(actions);

    // A checkbox or choice may change which fields apply, so the page is drawn again from the drafts; typed
    // text keeps the focus where it is.
    function changed(redraw) {
      if (redraw !== false) { renderAll(true); return; }
      renderUnsaved();
      if (options.inline) return;
      if (!actions.querySelector(".dirty")) {
        const drop = element("button", "", "Odrzuć zmiany");
        drop.addEventListener("click", () => { delete drafts[key]; message(""); renderAll(true); });
        actions.append(drop, element("span", "dirty", "niezapisane"));
      }
    }
  }

  async function busy(button, work) {
    button.disabled = true;
    try { await work(); } finally { button.disabled = false; }
  }

  // --- element tab

  function renderElementTab() {
    const plate = currentPlate(), el = currentElement();
    for (const id of ["element-form", "resize-form", "operations", "operation-form", "geometry-form"]) $(id).textContent = "";
    $("element-title").textContent = el ? el.name : "Element";
    $("element-note").textContent = el ? "" : "Wybierz element na rysunku albo z listy elementów płyty.";
    if (!el) return;
    const locked = plate.locked;
    const key = "element:" + el.id;
    form($("element-form"), key, el, ELEMENT_FIELDS, {
      locked, save: "Zapisz element",
      check: checkElement,
      onSave: (values) => saveProject((copy) => {
        const target = copy.plates.find((p) => p.id === plate.id).elements.find((e) => e.id === el.id);
        for (const f of ELEMENT_FIELDS) setPath(target, f.path, getPath(values, f.path));
      }, [key], "Zapisano element „" + values.name + "”."),
    });
    const resizeKey = "resize:" + el.id;
    form($("resize-form"), resizeKey, { width: el.width, height: el.height, spacing: 10 }, RESIZE_FIELDS, {
      locked, save: "Zmień wymiar",
      check: (d) => checked(d, RESIZE_FIELDS),
      onSave: async (values) => {
        // The resize also sets the name, rotation and banding: those of the element form, checked.
        let shape;
        try {
          shape = checkElement(drafts[key] || el);
        } catch (e) {
          if (!(e instanceof FieldError)) throw e;
          message(e.message, "error");
          return;
        }
        const reply = await post("/api/resize-element", {
          base_revision: project.revision, plate_id: plate.id, element_id: el.id, width: values.width,
          height: values.height, spacing: values.spacing, name: shape.name, rotation: shape.rotation,
          edge_banding: shape.edge_banding });
        if (!reply) return;
        delete drafts[resizeKey];
        delete drafts[key];
        applyState(reply);
        message("Zmieniono wymiar elementu i rozłożono płyty materiału ponownie.", "info");
      },
    });

    const list = $("operations");
    const outline = element("li", operationId ? "" : "active", "Obrys elementu");
    outline.addEventListener("click", () => { operationId = ""; renderAll(true); });
    list.append(outline);
    for (const op of el.operations) {
      const li = element("li", op.id === operationId ? "active" : "");
      li.dataset.id = op.id;
      li.append(element("span", "op-kind", KIND_NAMES[op.kind] || op.kind), element("span", "op-layer", op.layer),
        element("span", "op-tool", op.tool_id || "—"));
      if (op.enabled === false) li.append(element("span", "badge idle", "wyłączona"));
      if (drafts["operation:" + op.id]) li.append(element("span", "badge warn", "niezapisana"));
      li.addEventListener("click", () => { operationId = op.id; renderAll(true); });
      list.append(li);
    }
    const op = currentOperation();
    if (op) {
      const opKey = "operation:" + op.id;
      form($("operation-form"), opKey, op, OPERATION_FIELDS, {
        locked, save: "Zapisz obróbkę",
        check: (d) => checkOperation(d, el, plate),
        onSave: (values) => saveProject((copy) => {
          const e = copy.plates.find((p) => p.id === plate.id).elements.find((x) => x.id === el.id);
          const i = e.operations.findIndex((o) => o.id === op.id);
          e.operations[i] = values;
        }, [opKey], "Zapisano obróbkę " + (KIND_NAMES[op.kind] || op.kind) + " · " + op.layer + "."),
      });
    }
    renderGeometry(plate, el, op, locked);
  }

  // --- vector edit actions

  const whole = (text) => ({ whole: text });
  const GEOMETRY_DATA = {
    points: { path: "points", label: "Punkty geometrii", type: "points" },
    segment_index: num("segment_index", "Odcinek", 0, 1999, whole("Numer odcinka musi być całkowity.")),
    point_index: num("point_index", "Punkt", 0, 1999, whole("Numer punktu musi być całkowity.")),
    distance: num("distance", "Odległość punktu", 0, 100000, { unit: "mm" }),
    bulge: num("bulge", "Wygięcie łuku", -100000, 100000, { unit: "mm" }),
    offset: num("distance", "Offset", -1000, 1000, { unit: "mm" }),
    axis: choice("axis", "Oś odbicia", [["x", "względem osi X"], ["y", "względem osi Y"]]),
    second: choice("second_operation_id", "Druga obróbka", () => secondOptions()),
    layer: txt("layer", "Warstwa", { optional: true }),
    tolerance: num("tolerance", "Tolerancja połączenia", 0, 1000, { unit: "mm" }),
    index: num("index", "Węzeł rozcięcia", 0, 1999, whole("Numer węzła rozcięcia musi być całkowity.")),
    start: num("start", "Pierwszy węzeł", 0, 1999, whole("Numery węzłów przycinania muszą być całkowite.")),
    end: num("end", "Ostatni węzeł", 0, 1999, whole("Numery węzłów przycinania muszą być całkowite.")),
  };
  const NODE = ["outline", "pocket", "slot"];
  const ACTIONS = [
    { id: "update_points", name: "Zmień punkty", on: NODE, data: ["points"] },
    { id: "insert_point", name: "Wstaw punkt na odcinku", on: NODE, data: ["segment_index", "distance"] },
    { id: "move_point", name: "Przesuń punkt wzdłuż linii", on: NODE, data: ["point_index", "distance"] },
    { id: "arc_between", name: "Łuk na odcinku", on: NODE, data: ["segment_index", "bulge"] },
    { id: "scissors_union", name: "Połącz z inną kieszenią", on: ["pocket"], data: ["second", "layer"] },
    { id: "offset", name: "Odsunięcie (offset)", on: ["outline", "pocket"], data: ["offset"] },
    { id: "mirror", name: "Odbicie lustrzane", on: ["pocket", "slot", "drill"], data: ["axis"] },
    { id: "reverse", name: "Odwróć kierunek", on: ["pocket", "slot"], data: [] },
    { id: "close", name: "Zamknij rowek w kieszeń", on: ["slot"], data: [] },
    { id: "join", name: "Połącz z innym rowkiem", on: ["slot"], data: ["second", "tolerance"] },
    { id: "split", name: "Rozetnij rowek w węźle", on: ["slot"], data: ["index"] },
    { id: "trim", name: "Przytnij rowek", on: ["slot"], data: ["start", "end"] },
  ];

  function secondOptions() {
    const el = currentElement(), op = currentOperation();
    if (!el || !op) return [];
    return el.operations.filter((o) => o.id !== op.id && o.kind === op.kind).map((o) => [o.id, (KIND_NAMES[o.kind] || o.kind) + " · " + o.layer]);
  }

  const pointsText = (points) => (points || []).map((p) => general(p[0]) + " " + general(p[1])).join("\n");

  function parsePoints(text, minimum) {
    const lines = String(text).split("\n").map((l) => l.trim()).filter((l) => l);
    if (lines.length < minimum || lines.length > 2000)
      throw new FieldError("Punkty geometrii: wymagane " + minimum + "–2000 punktów.");
    return lines.map((line) => {
      const parts = line.split(/[\s;]+/).filter((x) => x);
      if (parts.length !== 2) throw new FieldError("Punkty geometrii: punkt ma zawierać X i Y.");
      return parts.map((v) => toNumber(v, "Punkty geometrii", -100000, 100000));
    });
  }

  function renderGeometry(plate, el, op, locked) {
    const box = $("geometry-form");
    const target = op ? op.kind : "outline";
    const actions = ACTIONS.filter((a) => a.on.includes(target));
    const key = "geometry:" + (op ? op.id : el.id);
    if (!actions.length) {
      box.append(element("p", "note", "Ta obróbka nie ma geometrii do edycji."));
      return;
    }
    const draft = drafts[key] || { action: actions[0].id };
    if (!actions.some((a) => a.id === draft.action)) draft.action = actions[0].id;
    const action = ACTIONS.find((a) => a.id === draft.action);
    const source = op || { points: el.outline };
    const values = Object.assign({ points: pointsText(source.points), distance: "", tolerance: 1, axis: "x" }, draft);
    box.append(element("p", "note", "Edytowana geometria: " + (op ? (KIND_NAMES[op.kind] || op.kind) + " · " + op.layer : "obrys elementu")));
    const fields = [choice("action", "Narzędzie", actions.map((a) => [a.id, a.name]))]
      .concat(action.data.map((d) => Object.assign({}, GEOMETRY_DATA[d], d === "points" ? { type: "text", area: true, caption: "Punkty (X Y w wierszu)" } : {})));
    form(box, key, values, fields, {
      locked, save: "Wykonaj",
      check: (d) => {
        const data = {};
        for (const name of action.data) {
          const field = GEOMETRY_DATA[name];
          const raw = d[field.path];
          if (name === "points") data.points = parsePoints(raw, target === "outline" ? 3 : 2);
          else if (name === "layer") { if (String(raw || "").trim()) data.layer = toText(raw, "Warstwa"); }
          else if (name === "second") data.second_operation_id = convert(field, raw);
          else data[field.path] = convert(field, raw);
        }
        if (action.id === "offset" && Math.abs(data.distance) < 0.001)
          throw new FieldError("Offset musi mieścić się w zakresie −1000 do 1000 mm i być różny od zera.");
        if (target !== "outline") data.target = "operation";
        else data.target = "outline";
        return data;
      },
      onSave: async (data) => {
        const reply = await post("/api/edit-geometry", { base_revision: project.revision, plate_id: plate.id,
          element_id: el.id, operation_id: op ? op.id : "", action: action.id, data });
        if (!reply) return;
        delete drafts[key];
        applyState(reply);
        message("Wykonano: " + action.name + ".", "info");
      },
    });
  }

  // --- machine tab

  function renderMachineTab() {
    const m = state.machine;
    $("machine-title").textContent = "Maszyna: " + m.name;
    const record = drafts.machine || m;
    renderMachineChoice(m, record);
    form($("machine-form"), "machine", m, MACHINE_FIELDS, {
      save: "Zapisz maszynę",
      check: checkMachine,
      onSave: async (values) => {
        const reply = await post("/api/machine", { machine: values, base_revision: project.revision });
        if (!reply) return;
        delete drafts.machine;
        applyState(reply);
        const notes = ["Zapisano profil maszyny „" + values.name + "”."];
        if (reply.edge_operations_imported) notes.push("Zaimportowano obróbki krawędzi: " + reply.edge_operations_imported + ".");
        for (const w of reply.edge_import_warnings || []) notes.push(w);
        message(notes.join("\n"), reply.edge_import_warnings && reply.edge_import_warnings.length ? "error" : "info");
      },
    });
    renderTools(m, record);
    renderTemplates(m, record);
  }

  // The stored profiles: another one, or a copy of the one shown, is edited in the machine's draft and becomes the
  // project's machine when saved.
  const MAX_MACHINES = 30;
  function renderMachineChoice(m, record) {
    const box = $("machine-choice");
    box.textContent = "";
    const row = element("div", "actions");
    const select = element("select");
    select.id = "machine-profile";
    const machines = state.machines || [];
    for (const p of machines) {
      const o = element("option", "", p.name + " (" + p.id + ")" + (p.id === m.id ? " · w projekcie" : ""));
      o.value = p.id;
      select.append(o);
    }
    if (!machines.some((p) => p.id === record.id)) {
      const o = element("option", "", record.name + " (" + record.id + ") · nowy");
      o.value = record.id;
      select.append(o);
    }
    select.value = record.id;
    select.addEventListener("change", () => {
      const picked = machines.find((p) => p.id === select.value);
      if (!picked) return;
      if (picked.id === m.id) delete drafts.machine;
      else drafts.machine = clone(picked);
      templateIndex = 0;
      renderAll(true);
    });
    const copy = element("button", "", "Nowy profil (kopia)");
    copy.id = "machine-copy";
    copy.addEventListener("click", () => {
      if (machines.length >= MAX_MACHINES) { message("Można zapisać maks. 30 maszyn.", "error"); return; }
      const draft = clone(drafts.machine || m);
      draft.id = "maszyna-" + Date.now().toString(36);
      draft.name = String(draft.name).slice(0, 170) + " (kopia)";
      drafts.machine = draft;
      renderAll(true);
    });
    row.append(select, copy);
    box.append(row);
    if (record.id !== m.id)
      box.append(element("p", "note", "Po zapisaniu projekt użyje profilu „" + record.name + "”; profil „" + m.name +
        "” pozostaje na liście."));
  }

  // The layer templates: a list to pick from and the picked template's fields, all inside the machine's draft.
  let templateIndex = 0;
  function renderTemplates(m, record) {
    const list = $("templates"), box = $("template-form");
    list.textContent = "";
    box.textContent = "";
    const templates = record.templates || [];
    if (!templates.length) list.append(element("li", "note", "Profil nie ma szablonów warstw."));
    if (templateIndex >= templates.length) templateIndex = Math.max(0, templates.length - 1);
    templates.forEach((t, i) => {
      const li = element("li", i === templateIndex ? "active" : "");
      li.dataset.index = String(i);
      li.append(element("span", "template-layer", t.layer || "(bez nazwy)"),
        element("span", "template-kind", (KIND_NAMES[t.kind] || t.kind) + " · " + (t.tool_id || "—") + " · " +
          (t.depth === undefined || t.depth === "" ? "—" : t.depth) + " mm"));
      const remove = element("button", "small", "Usuń");
      remove.title = "Usuń szablon z profilu";
      remove.addEventListener("click", (e) => {
        e.stopPropagation();
        if (!drafts.machine) drafts.machine = clone(m);
        drafts.machine.templates.splice(i, 1);
        renderAll(true);
      });
      li.append(remove);
      li.addEventListener("click", () => { templateIndex = i; renderAll(true); });
      list.append(li);
    });
    if (templates.length) form(box, "machine", m, templateFields(templateIndex), { inline: true });
  }

  $("add-template").addEventListener("click", () => {
    if (!drafts.machine) drafts.machine = clone(state.machine);
    const draft = drafts.machine;
    if (!draft.templates) draft.templates = [];
    const used = new Set(draft.templates.map((t) => String(t.layer).trim()));
    let n = draft.templates.length + 1;
    while (used.has("WARSTWA_" + n)) n++;
    const mill = (draft.tools || []).find((t) => t.kind === "mill");
    draft.templates.push(Object.assign({ layer: "WARSTWA_" + n, kind: "contour", tool_id: mill ? String(mill.id) : "",
      depth: 18 }, STRATEGY_DEFAULTS, { cut_side: "outside" }));
    templateIndex = draft.templates.length - 1;
    renderAll(true);
  });

  // The tool library as a table; rows are edited inside the machine's draft.
  function renderTools(m, record) {
    const box = $("tools");
    box.textContent = "";
    const touch = () => {
      if (!drafts.machine) drafts.machine = clone(m);
      return drafts.machine;
    };
    const table = element("table", "tools");
    const head = element("tr");
    for (const f of TOOL_FIELDS) head.append(element("th", "", f.caption || f.label));
    head.append(element("th"));
    table.append(head);
    record.tools.forEach((tool, index) => {
      const row = element("tr");
      for (const f of TOOL_FIELDS) {
        const cell = element("td");
        if (f.when && !f.when(tool)) { row.append(cell); continue; }
        let input;
        if (f.type === "select") {
          input = element("select");
          for (const [v, text] of f.options) {
            const o = element("option", "", text);
            o.value = v;
            input.append(o);
          }
          input.value = tool[f.path];
          input.addEventListener("change", () => {
            const t = touch().tools[index];
            t.kind = input.value;
            if (t.kind === "vbit") { if (t.angle === undefined) t.angle = 90; if (t.tip_diameter === undefined) t.tip_diameter = 0.2; }
            renderAll(true);
          });
        } else {
          input = element("input");
          input.type = "text";
          input.value = tool[f.path] === undefined ? "" : String(tool[f.path]);
          input.addEventListener("input", () => { touch().tools[index][f.path] = input.value; renderUnsaved(); });
        }
        input.dataset.tool = String(index);
        input.dataset.path = f.path;
        cell.append(input);
        row.append(cell);
      }
      const remove = element("button", "small", "Usuń");
      remove.title = "Usuń narzędzie z bazy";
      remove.addEventListener("click", () => { touch().tools.splice(index, 1); renderAll(true); });
      const cell = element("td");
      cell.append(remove);
      row.append(cell);
      table.append(row);
    });
    box.append(table);
    const add = element("button", "", "Dodaj narzędzie");
    add.addEventListener("click", () => {
      const draft = touch();
      const next = draft.tools.reduce((n, t) => Math.max(n, Number(t.number) || 0), 0) + 1;
      draft.tools.push({ id: "T" + next, number: next, name: "Frez D6", kind: "mill", diameter: 6, feed: 4500, plunge: 900,
        rpm: 18000, stepdown: 6, stepover: 0.4 });
      renderAll(true);
    });
    const actions = element("div", "actions");
    actions.append(add, element("span", "note", "Zmiany narzędzi zapisuje przycisk „Zapisz maszynę”."));
    box.append(actions);
  }

  $("apply-templates").addEventListener("click", () => busy($("apply-templates"), async () => {
    const reply = await post("/api/apply-templates", { base_revision: project.revision });
    if (!reply) return;
    applyState(reply);
    message("Zastosowano szablony warstw do obróbek: " + reply.templates_applied + ".", "info");
  }));

  // --- project tab: new plates, sheet drawings, a new or imported project

  const MAX_BODY = 12582912;  // the largest request the server reads
  const NEW_PLATE_FIELDS = [
    txt("name", "Nazwa płyty", { caption: "Nazwa" }),
    num("width", "Szerokość płyty", 1, 100000, { unit: "mm" }),
    num("height", "Długość płyty", 1, 100000, { unit: "mm" }),
    num("thickness", "Grubość płyty", 0.1, 100, { unit: "mm" }),
    txt("material", "Materiał"),
    flag("grain", "Usłojenie płyty", { caption: "Usłojenie" }),
  ];
  // The server checks width, height, name, thickness and material in this order; the first fault is named.
  const NEW_PLATE_ORDER = ["width", "height", "name", "thickness", "material", "grain"]
    .map((path) => NEW_PLATE_FIELDS.find((f) => f.path === path));
  const NEW_PROJECT_FIELDS = [txt("name", "Nazwa projektu", { caption: "Nazwa" })];

  // Unsaved edits of the project's records: a new or imported project would make them unsaveable.
  const projectDrafts = () => Object.keys(drafts).filter((k) => /^(element|resize|operation|plate|new-element|geometry):/.test(k));

  function renderProjectTab() {
    $("project-title").textContent = "Projekt: " + project.name;
    const facts = $("project-facts");
    facts.textContent = "";
    const fact = (label, value) => facts.append(element("dt", "", label), element("dd", "", value));
    fact("Nazwa", project.name);
    fact("Rewizja", String(project.revision));
    fact("Płyty", String(project.plates.length) + " (maks. 100)");
    fact("Zatwierdzone", String(project.plates.filter((p) => p.saved).length));
    fact("Maszyna", state.machine.name);
    const like = currentPlate() || project.plates[project.plates.length - 1];
    const fresh = { name: "Płyta " + (project.plates.length + 1), width: like ? like.width : 2800,
      height: like ? like.height : 2070, thickness: like ? like.thickness : 18, material: like ? like.material : "Płyta",
      grain: like ? like.grain !== false : true };
    form($("add-plate-form"), "new-plate", fresh, NEW_PLATE_FIELDS, {
      save: "Dodaj płytę",
      check: (d) => checked(d, NEW_PLATE_ORDER),
      onSave: async (values) => {
        const reply = await post("/api/add-plate", Object.assign({ base_revision: project.revision }, values));
        if (!reply) return;
        delete drafts["new-plate"];
        openLastPlate(reply);
        message("Dodano płytę „" + values.name + "”.", "info");
      },
    });
    form($("new-project-form"), "new-project", { name: "Nowy projekt" }, NEW_PROJECT_FIELDS, {
      save: "Utwórz nowy projekt",
      check: (d) => checked(d, NEW_PROJECT_FIELDS),
      onSave: async (values) => {
        if (!projectUnchanged()) return;
        confirmProject("Utworzyć pusty projekt „" + values.name + "”? Projekt „" + project.name +
          "” pozostaje w magazynie CAM.", "Utwórz", async () => {
          const reply = await post("/api/new-project", { name: values.name, base_revision: project.revision });
          if (!reply) return;
          delete drafts["new-project"];
          applyState(reply);
          message("Utworzono projekt „" + project.name + "”.", "info");
        });
      },
    });
  }

  // A new or imported project waits until the operator has saved or dropped the edits of the present one.
  function projectUnchanged() {
    const open = projectDrafts();
    if (!open.length) return true;
    message("Projekt ma niezapisane zmiany (" + open.length + "): zapisz je albo odrzuć przed zmianą projektu.", "error");
    return false;
  }

  // A question in the project tab, answered by one of its two buttons.
  function confirmProject(text, yes, action) {
    const box = $("project-confirm");
    box.textContent = "";
    const ask = element("div", "confirm");
    ask.append(element("p", "", text));
    const actions = element("div", "actions");
    const ok = element("button", "primary", yes), cancel = element("button", "", "Anuluj");
    ok.id = "project-confirm-yes";
    ok.addEventListener("click", () => busy(ok, async () => { box.textContent = ""; await action(); }));
    cancel.addEventListener("click", () => { box.textContent = ""; message(""); });
    actions.append(ok, cancel);
    ask.append(actions);
    box.append(ask);
    showTabNamed("project");
    ok.focus();
  }

  // After a plate was added, it is the one shown.
  function openLastPlate(reply) {
    const plates = reply.project.plates;
    if (plates.length) { openId = plates[plates.length - 1].id; elementId = ""; operationId = ""; }
    applyState(reply);
  }

  // Text of a file as sent to the server: UTF-8, or the Central European code page of older drawings.
  async function fileText(file) {
    const bytes = new Uint8Array(await file.arrayBuffer());
    try {
      return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
    } catch (e) {
      return new TextDecoder("windows-1250").decode(bytes);
    }
  }

  const tooLarge = (body) => new TextEncoder().encode(JSON.stringify(body)).length > MAX_BODY;

  async function importDrawings(files) {
    const done = [];
    for (const file of files) {
      const body = { content: await fileText(file), filename: file.name, base_revision: project.revision };
      if (tooLarge(body)) {
        message(done.concat(["Plik „" + file.name + "” jest za duży (maks. 12 MB)."]).join("\n"), "error");
        return;
      }
      const reply = await post("/api/import-dxf", body);
      if (!reply) {
        // The server's refusal (already shown) names the file it belongs to; later files are not sent.
        message(done.concat(["Plik „" + file.name + "”: " + $("message").textContent]).join("\n"), "error");
        return;
      }
      openLastPlate(reply);
      const plate = reply.project.plates[reply.project.plates.length - 1];
      done.push("Zaimportowano płytę „" + plate.name + "” z pliku „" + file.name + "”.");
      for (const w of reply.import_warnings || []) done.push("Uwaga: " + w);
    }
    if (done.length) message(done.join("\n"), done.some((t) => t.startsWith("Uwaga: ")) ? "error" : "info");
  }

  async function importProjectFile(file) {
    let value;
    try {
      value = JSON.parse(await fileText(file));
    } catch (e) {
      message("Plik „" + file.name + "” nie jest projektem CAM (nieprawidłowy JSON).", "error");
      return;
    }
    if (typeof value !== "object" || value === null || Array.isArray(value)) {
      message("Plik „" + file.name + "” nie jest projektem CAM.", "error");
      return;
    }
    if (!projectUnchanged()) return;
    const plates = Array.isArray(value.plates) ? value.plates.length : 0;
    confirmProject("Zastąpić projekt „" + project.name + "” projektem „" + String(value.name || file.name) + "” z pliku „" +
      file.name + "” (płyty: " + plates + ")? Zatwierdzenia płyt zostaną usunięte.", "Importuj", async () => {
      const body = { project: value, base_revision: project.revision };
      if (tooLarge(body)) { message("Plik „" + file.name + "” jest za duży (maks. 12 MB).", "error"); return; }
      const reply = await post("/api/import-project", body);
      if (!reply) return;
      applyState(reply);
      message("Zaimportowano projekt „" + project.name + "” (płyty: " + project.plates.length + ").", "info");
    });
  }

  // A file input hands its files over once; the same file may be picked again afterwards.
  function onFiles(input, work) {
    input.addEventListener("change", () => {
      const files = [...input.files];
      input.value = "";
      if (files.length && project) work(files);
    });
  }
  onFiles($("dxf-file"), (files) => importDrawings(files));
  onFiles($("project-file"), (files) => importProjectFile(files[0]));
  for (const id of ["import-dxf", "import-dxf-2"]) $(id).addEventListener("click", () => $("dxf-file").click());
  $("import-project").addEventListener("click", () => $("project-file").click());
  $("new-plate").addEventListener("click", () => {
    showTabNamed("project");
    const first = document.querySelector("#add-plate-form input");
    if (first) { first.focus(); first.scrollIntoView({ block: "center" }); }
  });

  // The folder chooser of the computer the server runs on; the chosen folder, or null when the operator
  // cancelled or the chooser failed (then the page says why).
  async function chooseFolder(current) {
    message("Wybór folderu jest otwarty w osobnym oknie…", "info");
    const reply = await post("/api/select-output-directory", { current: current || "" });
    if (!reply) return null;
    if (!reply.path) { message("Nie wybrano folderu.", "info"); return null; }
    return reply.path;
  }

  // --- export tab

  function renderExportTab() {
    const caps = state.capabilities || {};
    const note = $("export-note");
    $("export-programs").disabled = !caps.machine_export;
    if (!caps.machine_export) note.textContent = "Eksport programów jest dostępny, gdy CAM uruchomiono z głównej aplikacji Zelvaro.";
    else if (caps.direct_project_output) note.textContent = "Programy zostaną zapisane w folderze zlecenia: " + caps.output_project_directory;
    else note.textContent = "Programy zostaną pobrane jako archiwum ZIP.";
    const m = state.machine;
    const defaults = { nesting_postprocessor_id: m.nesting_postprocessor_id || "", edge_postprocessor_id: m.edge_postprocessor_id || "" };
    const fields = [
      choice("nesting_postprocessor_id", "Postprocesor nestingu", () => exportOptions("nesting")),
      choice("edge_postprocessor_id", "Postprocesor krawędzi", () => exportOptions("edge")),
    ];
    const box = $("export-form");
    box.textContent = "";
    const record = Object.assign({}, defaults, exportChoice);
    for (const f of fields) {
      const row = element("div", "row");
      const select = element("select");
      select.id = "export-" + f.path;
      for (const [v, text] of f.options()) {
        const o = element("option", "", text);
        o.value = v;
        select.append(o);
      }
      select.value = record[f.path];
      select.addEventListener("change", () => { exportChoice[f.path] = select.value; });
      const label = element("label", "", f.label);
      label.htmlFor = select.id;
      row.append(label, select);
      box.append(row);
    }
  }

  function exportOptions(role) {
    const list = [["", "(wybierz)"]];
    for (const p of state.postprocessors || []) if ((p.roles || []).includes(role)) list.push([p.id, p.name + " " + p.version + " (" + p.id + ")"]);
    return list;
  }

  $("export-programs").addEventListener("click", () => busy($("export-programs"), async () => {
    const nesting = $("export-nesting_postprocessor_id").value, edge = $("export-edge_postprocessor_id").value;
    if (!nesting) { message("Wybierz postprocesor maszyny nestingowej.", "error"); return; }
    if (!edge) { message("Wybierz postprocesor obróbki krawędzi.", "error"); return; }
    message("Generowanie programów CNC…", "info");
    const reply = await postDownload("/api/machine-programs", { nesting_postprocessor_id: nesting, edge_postprocessor_id: edge });
    if (!reply) return;
    const result = $("export-result");
    result.textContent = "";
    const fact = (label, value) => result.append(element("dt", "", label), element("dd", "", value));
    if (reply.file) {
      fact("Plik", reply.file);
      message("Pobrano programy CNC: „" + reply.file + "” (" + number(reply.size / 1024, 1) + " KB).", "info");
      return;
    }
    fact("Folder programów", reply.output_directory);
    if (reply.previous_output_directory) fact("Poprzednie programy", reply.previous_output_directory);
    fact("Programy nestingu", String(reply.nesting_generated));
    fact("Programy krawędzi", String(reply.edge_generated));
    const copies = reply.configured_output_directories || {};
    if (copies.nesting) fact("Kopia nestingu", copies.nesting);
    if (copies.edge) fact("Kopia krawędzi", copies.edge);
    message("Zapisano programy CNC w folderze zlecenia.", "info");
  }));

  $("review-package").addEventListener("click", () => busy($("review-package"), async () => {
    const reply = await postDownload("/api/review-package");
    if (reply && reply.file) message("Pobrano pakiet do sprawdzenia: „" + reply.file + "” (" + number(reply.size / 1024, 1) + " KB).", "info");
  }));

  $("export-project").addEventListener("click", () => busy($("export-project"), async () => {
    const reply = await post("/api/export-project", {});
    if (!reply) return;
    applyState(reply);
    message("Zapisano kopię projektu: " + reply.project_path, "info");
  }));

  // --- tabs and plate actions

  function showTabNamed(name) {
    tab = name;
    if (project) renderTab();
    for (const b of $("tabs").querySelectorAll("button")) b.classList.toggle("active", b.dataset.tab === name);
    for (const s of document.querySelectorAll("section.tab")) s.hidden = s.id !== "tab-" + name;
  }
  for (const b of $("tabs").querySelectorAll("button")) b.addEventListener("click", () => showTabNamed(b.dataset.tab));

  $("analyse").addEventListener("click", () => busy($("analyse"), async () => {
    const plate = currentPlate();
    if (!plate) return;
    message("Analiza płyty…", "info");
    const started = performance.now();
    const reply = await post("/api/analyse", { plate_id: plate.id });
    if (!reply) return;
    // Figures of the last analysis shown, in ms from pressing the button: reply read, drawn, on screen.
    const timing = window.zvTimings.analysis = { reply: performance.now() - started, drawn: 0, presented: 0 };
    // The reply holds the plate and machine it analysed and the analysis itself.
    const analysis = reply.analysis;
    analyses[plate.id] = analysis;
    message(analysis.errors.length ? "Analiza zakończona: płyta ma błędy." : "Analiza zakończona.",
      analysis.errors.length ? "error" : "info");
    renderAll(true);
    timing.drawn = performance.now() - started;
    requestAnimationFrame(() => { timing.presented = performance.now() - started; });
  }));

  // Unsaved edits of a plate would be lost to its approval, which makes the plate final.
  function plateDrafts(plate) {
    const ids = new Set([plate.id]);
    for (const e of plate.elements) { ids.add(e.id); for (const o of e.operations) ids.add(o.id); }
    return Object.keys(drafts).filter((k) => !/^(new-element|geometry):/.test(k) && ids.has(k.split(":")[1]));
  }

  $("approve").addEventListener("click", () => busy($("approve"), async () => {
    const plate = currentPlate();
    if (!plate) return;
    if (plateDrafts(plate).length) {
      message("Płyta ma niezapisane zmiany: zapisz je albo odrzuć przed zatwierdzeniem.", "error");
      return;
    }
    const reply = await post("/api/save-plate", { plate_id: plate.id, base_revision: project.revision });
    if (!reply) return;
    applyState(reply);
    message("Płyta „" + plate.name + "” została zatwierdzona.", "info");
  }));

  window.addEventListener("beforeunload", (e) => {
    if (Object.keys(drafts).length) { e.preventDefault(); e.returnValue = ""; }
  });

  loadState(firstState).catch((e) => { $("status").textContent = "Nie udało się wczytać projektu: " + e.message; });
})();
