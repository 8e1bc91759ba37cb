// ZvLimits: the field checks and the records' rules, so that a wrong value is caught before it is sent. The
// limits and messages of the project's fields come from the table the server reads too (ZvLimitTable, written
// by the build from zelvaro_cam/limits/field_limits.json); the machine profile's are the server's as they stand.
// Nothing here draws; the choices that depend on the project read ZvState.
"use strict";
window.ZvLimits = (function () {
  const T = window.ZvLimitTable;
  const S = window.ZvState;
  const clone = S.clone;

  class FieldError extends Error {}

  // A message of the table with its {label}, {name}, {min} and {max} filled in.
  function say(text, values) {
    return text.replace(/\{(\w+)\}/g, (whole, key) => (values && key in values ? String(values[key]) : whole));
  }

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
    if (typeof value === "boolean") throw new FieldError(say(T.messages.number_logical, { label }));
    let n = NaN;
    if (typeof value === "number") n = value;
    else if (typeof value === "string") {
      let t = value.trim();
      if (/^[+-]?\d+,\d+$/.test(t)) t = t.replace(",", ".");  // a decimal comma as typed in Polish
      if (/^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(t)) n = Number(t);
      else throw new FieldError(say(T.messages.number_unreadable, { label }));
    } else throw new FieldError(say(T.messages.number_unreadable, { label }));
    if (!Number.isFinite(n) || n < min || n > max)
      throw new FieldError(say(T.messages.number_range, { label, min: general(min), max: general(max) }));
    return n;
  }

  function toText(value, label, max) {
    const limit = max || T.text_length;
    if (typeof value !== "string" || !value.trim() || [...value].length > limit)
      throw new FieldError(say(T.messages.text, { label, max: limit }));
    if (/[\u0000-\u001f]/.test(value)) throw new FieldError(say(T.messages.text_control, { label }));
    return value.trim();
  }

  const IDENTIFIER = new RegExp("^[A-Za-z0-9_-]{1," + T.identifier_length + "}$");
  function toIdentifier(value) {
    const text = value === null || value === undefined ? "" : String(value);
    if (!IDENTIFIER.test(text)) throw new FieldError(T.messages.identifier);
    return text;
  }

  // Field descriptions: path in the record (dots for nested members), label as the server's messages name it,
  // and the rule.
  const num = (path, label, min, max, more) => Object.assign({ path, label, type: "number", min, max }, more);
  const txt = (path, label, more) => Object.assign({ path, label, type: "text" }, more);
  const flag = (path, label, more) => Object.assign({ path, label, type: "bool" }, more);
  const choice = (path, label, options, more) => Object.assign({ path, label, type: "select", options }, more);

  // The same, with label and bounds from the table entry `record.path` (its path in the record may differ).
  function entry(group, key) {
    const found = T[group][key];
    if (found === undefined) throw new Error("The table of field limits has no " + group + " entry " + key + ".");
    return found;
  }
  const tableNum = (record, path, more, key) => {
    const f = entry("numbers", record + "." + (key || path));
    return num(path, f.label, f.min, f.max, more);
  };
  const tableTxt = (record, path, more) => {
    const f = entry("texts", record + "." + path);
    return txt(path, f.label, Object.assign(f.max === T.text_length ? {} : { max: f.max }, more));
  };
  const tableFlag = (record, path, more) => flag(path, entry("flags", record + "." + path), more);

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
        return field.free ? String(raw === undefined || raw === null ? "" : raw).slice(0, field.max || T.text_length)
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
    tableTxt("element", "name", { caption: "Nazwa" }),
    tableNum("element", "x", { unit: "mm" }),
    tableNum("element", "y", { unit: "mm" }),
    choice("rotation", "Obrót", [[0, "0°"], [90, "90°"], [180, "180°"], [270, "270°"]]),
    tableNum("element", "final_width", { unit: "mm" }),
    tableNum("element", "final_height", { unit: "mm" }),
    tableNum("element", "manual_cut_kerf", { unit: "mm" }),
    tableNum("element", "edge_banding.left", { caption: "Obrzeże lewe", unit: "mm" }),
    tableNum("element", "edge_banding.right", { caption: "Obrzeże prawe", unit: "mm" }),
    tableNum("element", "edge_banding.bottom", { caption: "Obrzeże dolne", unit: "mm" }),
    tableNum("element", "edge_banding.top", { caption: "Obrzeże górne", unit: "mm" }),
    tableTxt("element", "technology_note", { free: true, area: true }),
  ];

  function checkElement(e) {
    const out = checked(e, ELEMENT_FIELDS);
    if (out.final_width > Number(e.width) + 0.001 || out.final_height > Number(e.height) + 0.001)
      throw new FieldError(say(T.messages.element_final_size, { name: out.name }));
    const b = out.edge_banding;
    if (b.left + b.right >= Number(e.width) || b.bottom + b.top >= Number(e.height))
      throw new FieldError(say(T.messages.element_banding, { name: out.name }));
    return out;
  }

  const PLATE_FIELDS = [
    tableTxt("plate", "name", { caption: "Nazwa" }),
    tableTxt("plate", "material"),
    tableFlag("plate", "grain", { caption: "Usłojenie" }),
    choice("operation_order_mode", "Kolejność obróbek", [["automatic", "automatyczna"], ["manual", "ręczna"]]),
  ];

  // The numbers of the requests that make a plate or an element or resize one, from the table's "requests".
  const requestNum = (key, more) => {
    const f = entry("requests", key);
    return num(key.slice(key.indexOf(".") + 1), f.label, f.min, f.max, more);
  };

  const NEW_PLATE_FIELDS = [
    txt("name", "Nazwa płyty", { caption: "Nazwa" }),
    requestNum("add_plate.width", { unit: "mm" }),
    requestNum("add_plate.height", { unit: "mm" }),
    requestNum("add_plate.thickness", { unit: "mm" }),
    txt("material", "Materiał"),
    flag("grain", "Usłojenie płyty", { caption: "Usłojenie" }),
  ];

  const NEW_ELEMENT_FIELDS = [
    txt("name", "Nazwa elementu", { caption: "Nazwa" }),
    requestNum("add_element.width", { unit: "mm" }),
    requestNum("add_element.height", { unit: "mm" }),
    requestNum("add_element.x", { unit: "mm" }),
    requestNum("add_element.y", { unit: "mm" }),
  ];

  const RESIZE_FIELDS = [
    requestNum("resize_element.width", { unit: "mm" }),
    requestNum("resize_element.height", { unit: "mm" }),
    requestNum("resize_element.spacing", { unit: "mm" }),
  ];

  const MILLING = (op) => ["contour", "pocket", "slot"].includes(op.kind);
  const HOLE = (op) => op.kind === "drill" || op.kind === "edge_drill";
  const toolOptions = (kinds, empty) => () => {
    const state = S.state();
    const tools = (state && state.machine && state.machine.tools) || [];
    const list = tools.filter((t) => !kinds || kinds.includes(t.kind)).map((t) => [t.id, t.id + " · " + t.name]);
    return empty ? [["", "(brak)"]].concat(list) : list;
  };
  const CUT_SIDES = { contour: ["outside", "inside", "on_path"], pocket: ["inside", "on_path"], slot: ["on_path"] };
  const SIDE_NAMES = { outside: "po zewnętrznej", inside: "po wewnętrznej", on_path: "po obrysie" };
  const strategy = (more) => Object.assign({ when: MILLING, strategy: true }, more);

  const OPERATION_FIELDS = [
    tableTxt("operation", "layer"),
    tableNum("operation", "depth", { unit: "mm" }),
    Object.assign(choice("tool_id", "Narzędzie", toolOptions(null, true)), { keep: true }),
    tableFlag("operation", "enabled", { caption: "Aktywna" }),
    tableNum("operation", "sequence", { integer: true }),
    // Holes.
    tableNum("hole", "x", { unit: "mm", when: HOLE }),
    tableNum("hole", "y", { unit: "mm", when: HOLE }),
    tableNum("hole", "diameter", { unit: "mm", when: HOLE }),
    choice("machining_mode", "Sposób wykonania", [["drill", "wiertło"], ["mill", "frez"]], { when: (op) => op.kind === "drill" }),
    choice("side", "Krawędź", [["left", "lewa"], ["right", "prawa"], ["bottom", "dolna"], ["top", "górna"]],
      { when: (op) => op.kind === "edge_drill" }),
    // The milling strategy.
    choice("cut_side", "Prowadzenie frezu", () => (CUT_SIDES[selectedOperationKind()] || []).map((s) => [s, SIDE_NAMES[s]]),
      strategy()),
    tableFlag("strategy", "entry_ramp", strategy()),
    tableFlag("strategy", "exit_ramp", strategy()),
    tableNum("strategy", "ramp_angle", strategy({ unit: "°" })),
    tableFlag("strategy", "corner_slowdown", strategy()),
    tableNum("strategy", "corner_slowdown_percent", strategy({ caption: "Spowolnienie (%)", unit: "%" })),
    tableNum("strategy", "stepover_percent", strategy({ unit: "%" })),
    tableNum("strategy", "stock_allowance", strategy({ unit: "mm" })),
    tableFlag("strategy", "finish_pass", strategy()),
    tableNum("strategy", "finish_feed_percent", strategy({ unit: "%" })),
    tableFlag("strategy", "use_second_tool", strategy({ when: (op) => op.kind === "pocket" })),
    choice("secondary_tool_id", "Narzędzie drugiego frezu", toolOptions(["mill"], true), strategy({ when: (op) => op.kind === "pocket" })),
    tableFlag("strategy", "corner_sharpen", strategy({ when: (op) => op.kind === "pocket" })),
    choice("corner_tool_id", "Frez kątowy", toolOptions(["vbit"], true), strategy({ when: (op) => op.kind === "pocket" })),
    tableFlag("strategy", "onion_skin_enabled", strategy({ when: (op) => op.kind === "contour" })),
    tableNum("strategy", "onion_skin_thickness", strategy({ unit: "mm" })),
    tableFlag("strategy", "tabs_enabled", strategy({ when: (op) => op.kind === "contour" })),
    tableNum("strategy", "tab_count", strategy({ whole: T.messages.tab_count_whole, integer: true })),
    tableNum("strategy", "tab_width", strategy({ unit: "mm" })),
    tableNum("strategy", "tab_height", strategy({ unit: "mm" })),
  ];

  function selectedOperationKind() {
    const op = S.currentOperation();
    return op ? op.kind : "";
  }

  function checkStrategy(kind, out) {
    if (kind !== "pocket" && (out.use_second_tool || out.corner_sharpen))
      throw new FieldError(T.messages.strategy_pocket_only);
    if (kind !== "contour" && (out.onion_skin_enabled || out.tabs_enabled))
      throw new FieldError(T.messages.strategy_contour_only);
    if (out.onion_skin_enabled && out.tabs_enabled)
      throw new FieldError(T.messages.strategy_onion_or_tabs);
  }

  function checkOperation(op, el, plate) {
    const out = checked(op, OPERATION_FIELDS);
    if (MILLING(op)) checkStrategy(op.kind, out);
    if (op.kind === "edge_drill") {
      const edge = out.side === "left" || out.side === "right" ? Number(el.height) : Number(el.width);
      if (out.x > edge) throw new FieldError(say(T.messages.edge_drill_position, { name: el.name }));
      if (out.y > Number(plate.thickness)) throw new FieldError(say(T.messages.edge_drill_height, { name: el.name }));
    }
    return out;
  }

  // The machine profile in the form it is edited: the draft of the machine tab, or the project's machine.
  const editedMachine = () => S.draft("machine") || S.state().machine;

  // The machine profile's numbers, from the table's "profile"; `path` when the member sits elsewhere in the record.
  const profileNum = (key, more, path) => {
    const f = entry("profile", key);
    return num(path || key.slice(key.indexOf(".") + 1), f.label, f.min, f.max, more);
  };

  const MACHINE_FIELDS = [
    txt("name", "Nazwa maszyny", { caption: "Nazwa" }),
    txt("model", "Model", { optional: true, free: true }),
    profileNum("machine.width", { unit: "mm" }),
    profileNum("machine.height", { unit: "mm" }),
    profileNum("machine.spoilboard", { unit: "mm" }),
    choice("origin", "Punkt bazowy", [["bottom_left", "lewy dolny"], ["bottom_right", "prawy dolny"], ["top_left", "lewy górny"], ["top_right", "prawy górny"]]),
    choice("axis_x", "Oś X", [["right", "w prawo"], ["left", "w lewo"]]),
    choice("axis_y", "Oś Y", [["up", "w górę"], ["down", "w dół"]]),
    profileNum("machine.minimum_part_width", { unit: "mm" }),
    profileNum("machine.minimum_part_height", { unit: "mm" }),
    flag("capabilities.nesting", "Możliwość nesting", { caption: "Nesting" }),
    flag("capabilities.drilling", "Możliwość drilling", { caption: "Wiercenie" }),
    flag("capabilities.edge_drilling", "Możliwość edge_drilling", { caption: "Wiercenie w krawędzi" }),
    txt("output_paths.nesting", "Folder programów nestingu", { optional: true, free: true, max: 1024, browse: true }),
    txt("output_paths.edge", "Folder programów krawędzi", { optional: true, free: true, max: 1024, browse: true }),
    choice("nesting_postprocessor_id", "Postprocesor nestingu", () => processorOptions("nesting", "nesting_postprocessor_id")),
    choice("edge_postprocessor_id", "Postprocesor krawędzi", () => processorOptions("edge", "edge_postprocessor_id")),
    flag("atc", "ATC", { caption: "Automatyczna zmiana narzędzi (ATC)" }),
    choice("installed_tool_id", "Założone narzędzie", () => machineToolOptions()),
    profileNum("machine.rapid_feed", { unit: "mm/min" }),
    profileNum("machine.tool_change_seconds", { unit: "s" }),
    profileNum("machine.safe_height", { unit: "mm" }),
    flag("park_enabled", "Odjazd po zakończeniu"),
    choice("park_mode", "Pozycja końcowa", [["end_table", "koniec stołu"], ["custom", "własne współrzędne"]]),
    profileNum("machine.park_x", { unit: "mm" }),
    profileNum("machine.park_y", { unit: "mm" }),
  ];

  const VBIT = (t) => t.kind === "vbit";
  const TOOL_FIELDS = [
    { path: "id", label: "Id", type: "id" },
    profileNum("tool.number", { caption: "Nr", whole: "Numery i identyfikatory narzędzi muszą być unikalne i całkowite.", integer: true }),
    txt("name", "Nazwa narzędzia", { caption: "Nazwa" }),
    choice("kind", "Rodzaj", [["mill", "frez"], ["drill", "wiertło"], ["vbit", "frez kątowy"]]),
    profileNum("tool.diameter", { caption: "Średnica" }),
    profileNum("tool.feed"),
    profileNum("tool.plunge"),
    profileNum("tool.rpm"),
    profileNum("tool.stepdown", { caption: "Przejście" }),
    profileNum("tool.stepover", { caption: "Krok" }),
    profileNum("tool.angle", { caption: "Kąt", when: VBIT }),
    profileNum("tool.tip_diameter", { caption: "Końcówka", when: VBIT }),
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
    const list = (editedMachine().tools || []).filter((t) => kinds.includes(t.kind))
      .map((t) => [String(t.id), t.id + " · " + t.name]);
    return empty ? [["", "(brak)"]].concat(list) : list;
  };

  const TEMPLATE_DEPTH = profileNum("template.depth");

  function templateFields(i) {
    const at = (path) => "templates." + i + "." + path;
    const current = () => (editedMachine().templates || [])[i] || {};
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
      profileNum("template.depth", { caption: "Głębokość", unit: "mm" }, at("depth")),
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
      const t = { layer, kind: raw.kind, tool_id: raw.tool_id, depth: convert(TEMPLATE_DEPTH, raw.depth) };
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
    const state = S.state();
    const list = [["", "(brak)"]];
    for (const p of (state && state.postprocessors) || [])
      if ((p.roles || []).includes(role)) list.push([p.id, p.name + " " + p.version + " (" + p.id + ")"]);
    const draft = S.draft("machine") || (state && state.machine) || {};
    for (const source of [state && state.machine, draft]) {
      const current = source ? source[member] : "";
      if (current && !list.some((o) => o[0] === current)) list.push([current, current + " (nie zainstalowany)"]);
    }
    return list;
  }

  function machineToolOptions() {
    const tools = editedMachine().tools || [];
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
      if (VBIT(t)) {
        const tip = T.profile["tool.tip_diameter"];
        tool.tip_diameter = toNumber(t.tip_diameter, tip.label, tip.min, Math.min(tip.max, tool.diameter));
      } else {
        delete tool.angle;
        delete tool.tip_diameter;
      }
      return tool;
    });
    if (!ids.has(out.installed_tool_id)) throw new FieldError("Założone narzędzie nie istnieje w bazie.");
    out.templates = checkTemplates(m, out);
    if (out.park_mode === "end_table") out.park_y = out.height;
    if (out.park_x > out.width || out.park_y > out.height)
      throw new FieldError("Pozycja parkowania znajduje się poza stołem maszyny.");
    return out;
  }

  // --- the numbers of the geometry edit actions: each the table's entry under the member the server reads

  const editNum = (key, path, more) => {
    const f = entry("edits", key);
    return num(path, f.label, f.min, f.max, Object.assign(f.whole ? { whole: f.whole } : {}, more));
  };
  const EDIT_FIELDS = {
    segment_index: editNum("segment_index", "segment_index"),
    point_index: editNum("point_index", "point_index"),
    distance: editNum("distance", "distance", { unit: "mm" }),
    bulge: editNum("bulge", "bulge", { unit: "mm" }),
    offset: editNum("offset", "distance", { unit: "mm" }),
    tolerance: editNum("tolerance", "tolerance", { unit: "mm" }),
    split_index: editNum("split_index", "index"),
    trim_start: editNum("trim_start", "start"),
    trim_end: editNum("trim_end", "end"),
  };

  // An offset of (almost) nothing changes nothing and is refused as the server refuses it.
  function checkOffset(distance) {
    if (Math.abs(distance) < 0.001) throw new FieldError(T.messages.offset_zero);
    return distance;
  }

  // --- point lists as typed: one point a line, X and Y apart by blanks or a semicolon

  const pointsText = (points) => (points || []).map((p) => general(p[0]) + " " + general(p[1])).join("\n");

  function parsePoints(text, minimum) {
    const label = "Punkty geometrii";
    const lines = String(text).split("\n").map((l) => l.trim()).filter((l) => l);
    if (lines.length < minimum || lines.length > T.point_list_length)
      throw new FieldError(say(T.messages.points_count, { label, min: minimum, max: T.point_list_length }));
    return lines.map((line) => {
      const parts = line.split(/[\s;]+/).filter((x) => x);
      if (parts.length !== 2) throw new FieldError(say(T.messages.points_pair, { label }));
      return parts.map((v) => toNumber(v, label, -T.coordinate, T.coordinate));
    });
  }

  return {
    FieldError, say, general, toNumber, toText, toIdentifier, num, txt, flag, choice, getPath, setPath, convert, checked,
    ELEMENT_FIELDS, checkElement, PLATE_FIELDS, TEMPLATE_DEPTH, NEW_PLATE_FIELDS, NEW_ELEMENT_FIELDS, RESIZE_FIELDS, OPERATION_FIELDS, MILLING, HOLE,
    CUT_SIDES, SIDE_NAMES, checkStrategy, checkOperation, MACHINE_FIELDS, TOOL_FIELDS, VBIT, TEMPLATE_KINDS, DRILLING,
    STRATEGY_DEFAULTS, templateFields, checkTemplates, checkMachine, pointsText, parsePoints, EDIT_FIELDS, checkOffset,
  };
})();
