// ZvForms: the form builder (inputs of a record's fields, its draft while typed, save and drop), the busy
// button and the long request, and the element tab with the vector edit actions.
"use strict";
window.ZvForms = (function () {
  const { $, KIND_NAMES, message, element } = window.ZvPage;
  const S = window.ZvState;
  const L = window.ZvLimits;
  const Api = window.ZvApi;
  const Screen = window.ZvScreen;
  const { getPath, setPath } = L;

  // Builds the inputs of `fields` for `source` (or its draft under `key`); typing makes a draft. options:
  // save (button text), onSave(checked values), check(draft) -> checked values or FieldError, locked, extra;
  // inline: the inputs only, saved by another form of the same draft. A field's `after(draft)` runs after a
  // choice or checkbox changed it; `browse` adds a button that asks the server for a folder.
  function form(box, key, source, fields, options) {
    box.textContent = "";
    const record = S.draft(key) || source;
    const grid = element("div", "form");
    const touch = () => S.touchDraft(key, source);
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
          const folder = await Api.chooseFolder(input.value);
          if (folder === null) return;
          setPath(touch(), field.path, folder);
          Screen.renderAll(true);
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
        values = options.check(S.draft(key) || source);
      } catch (e) {
        if (!(e instanceof L.FieldError)) throw e;
        message(e.message, "error");
        return;
      }
      await options.onSave(values);
    }));
    actions.append(save);
    if (S.draft(key)) {
      const drop = element("button", "", "Odrzuć zmiany");
      drop.addEventListener("click", () => { S.dropDraft(key); message(""); Screen.renderAll(true); });
      actions.append(drop, element("span", "dirty", "niezapisane"));
    }
    if (options.locked) actions.append(element("span", "note", "Płyta zatwierdzona: zmiany tylko na nowej płycie."));
    box.append(actions);

    // A checkbox or choice may change which fields apply, so the page is drawn again from the drafts; typed
    // text keeps the focus where it is.
    function changed(redraw) {
      if (redraw !== false) { Screen.renderAll(true); return; }
      Screen.renderUnsaved();
      if (options.inline) return;
      if (!actions.querySelector(".dirty")) {
        const drop = element("button", "", "Odrzuć zmiany");
        drop.addEventListener("click", () => { S.dropDraft(key); message(""); Screen.renderAll(true); });
        actions.append(drop, element("span", "dirty", "niezapisane"));
      }
    }
  }

  async function busy(button, work) {
    button.disabled = true;
    try { await work(); } finally { button.disabled = false; }
  }

  // A request that takes a while: the message box says what runs, with a moving bar and the seconds gone by,
  // until the request has ended; whatever the caller then says takes its place.
  async function working(text, request) {
    const box = $("message");
    const started = Date.now();
    message(text, "info");
    box.classList.add("busy");
    const tick = setInterval(() => {
      if (box.classList.contains("busy")) box.textContent = text + " " + Math.floor((Date.now() - started) / 1000) + " s";
    }, 1000);
    try {
      return await request();
    } finally {
      clearInterval(tick);
      if (box.classList.contains("busy")) message("");
    }
  }

  // --- element tab

  function renderElementTab() {
    const plate = S.currentPlate(), el = S.currentElement();
    for (const id of ["element-form", "resize-form", "operations", "operation-form", "geometry-form"]) $(id).textContent = "";
    $("element-title").textContent = el ? el.name : "Element";
    $("element-note").textContent = el ? "" : "Wybierz element na rysunku albo z listy elementów płyty.";
    if (!el) return;
    const locked = plate.locked;
    const key = "element:" + el.id;
    form($("element-form"), key, el, L.ELEMENT_FIELDS, {
      locked, save: "Zapisz element",
      check: L.checkElement,
      onSave: (values) => Api.saveProject((copy) => {
        const target = copy.plates.find((p) => p.id === plate.id).elements.find((e) => e.id === el.id);
        for (const f of L.ELEMENT_FIELDS) L.setPath(target, f.path, L.getPath(values, f.path));
      }, [key], "Zapisano element „" + values.name + "”."),
    });
    const resizeKey = "resize:" + el.id;
    form($("resize-form"), resizeKey, { width: el.width, height: el.height, spacing: 10 }, L.RESIZE_FIELDS, {
      locked, save: "Zmień wymiar",
      check: (d) => L.checked(d, L.RESIZE_FIELDS),
      onSave: async (values) => {
        // The resize also sets the name, rotation and banding: those of the element form, checked.
        let shape;
        try {
          shape = L.checkElement(S.draft(key) || el);
        } catch (e) {
          if (!(e instanceof L.FieldError)) throw e;
          message(e.message, "error");
          return;
        }
        const reply = await Api.post("/api/resize-element", {
          base_revision: S.project().revision, plate_id: plate.id, element_id: el.id, width: values.width,
          height: values.height, spacing: values.spacing, name: shape.name, rotation: shape.rotation,
          edge_banding: shape.edge_banding });
        if (!reply) return;
        S.dropDraft(resizeKey);
        S.dropDraft(key);
        Api.applyState(reply);
        message("Zmieniono wymiar elementu i rozłożono płyty materiału ponownie.", "info");
      },
    });

    const list = $("operations");
    const outline = element("li", S.operationId() ? "" : "active", "Obrys elementu");
    outline.addEventListener("click", () => { S.selectOperation(""); Screen.renderAll(true); });
    list.append(outline);
    for (const op of el.operations) {
      const li = element("li", op.id === S.operationId() ? "active" : "");
      li.dataset.id = op.id;
      li.append(element("span", "op-kind", KIND_NAMES[op.kind] || op.kind), element("span", "op-layer", op.layer),
        element("span", "op-tool", op.tool_id || "—"));
      if (op.enabled === false) li.append(element("span", "badge idle", "wyłączona"));
      if (S.draft("operation:" + op.id)) li.append(element("span", "badge warn", "niezapisana"));
      li.addEventListener("click", () => { S.selectOperation(op.id); Screen.renderAll(true); });
      list.append(li);
    }
    const op = S.currentOperation();
    if (op) {
      const opKey = "operation:" + op.id;
      form($("operation-form"), opKey, op, L.OPERATION_FIELDS, {
        locked, save: "Zapisz obróbkę",
        check: (d) => L.checkOperation(d, el, plate),
        onSave: (values) => Api.saveProject((copy) => {
          const e = copy.plates.find((p) => p.id === plate.id).elements.find((x) => x.id === el.id);
          const i = e.operations.findIndex((o) => o.id === op.id);
          e.operations[i] = values;
        }, [opKey], "Zapisano obróbkę " + (KIND_NAMES[op.kind] || op.kind) + " · " + op.layer + "."),
      });
    }
    renderGeometry(plate, el, op, locked);
  }

  // --- vector edit actions

  const { txt, choice } = L;
  const E = L.EDIT_FIELDS;
  const GEOMETRY_DATA = {
    points: { path: "points", label: "Punkty geometrii", type: "points" },
    segment_index: E.segment_index,
    point_index: E.point_index,
    distance: E.distance,
    bulge: E.bulge,
    offset: E.offset,
    axis: choice("axis", "Oś odbicia", [["x", "względem osi X"], ["y", "względem osi Y"]]),
    second: choice("second_operation_id", "Druga obróbka", () => secondOptions()),
    layer: txt("layer", "Warstwa", { optional: true }),
    tolerance: E.tolerance,
    index: E.split_index,
    start: E.trim_start,
    end: E.trim_end,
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
    const el = S.currentElement(), op = S.currentOperation();
    if (!el || !op) return [];
    return el.operations.filter((o) => o.id !== op.id && o.kind === op.kind).map((o) => [o.id, (KIND_NAMES[o.kind] || o.kind) + " · " + o.layer]);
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
    const draft = S.draft(key) || { action: actions[0].id };
    if (!actions.some((a) => a.id === draft.action)) draft.action = actions[0].id;
    const action = ACTIONS.find((a) => a.id === draft.action);
    const source = op || { points: el.outline };
    const values = Object.assign({ points: L.pointsText(source.points), distance: "", tolerance: 1, axis: "x" }, draft);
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
          if (name === "points") data.points = L.parsePoints(raw, target === "outline" ? 3 : 2);
          else if (name === "layer") { if (String(raw || "").trim()) data.layer = L.toText(raw, "Warstwa"); }
          else if (name === "second") data.second_operation_id = L.convert(field, raw);
          else data[field.path] = L.convert(field, raw);
        }
        if (action.id === "offset") L.checkOffset(data.distance);
        if (target !== "outline") data.target = "operation";
        else data.target = "outline";
        return data;
      },
      onSave: async (data) => {
        const reply = await Api.post("/api/edit-geometry", { base_revision: S.project().revision, plate_id: plate.id,
          element_id: el.id, operation_id: op ? op.id : "", action: action.id, data });
        if (!reply) return;
        S.dropDraft(key);
        Api.applyState(reply);
        message("Wykonano: " + action.name + ".", "info");
      },
    });
  }

  Screen.addTab("element", renderElementTab);

  return { form, busy, working };
})();
