// ZvPlateView: the drawing of the open plate (outlines, operations, the toolpaths of its analysis), the picking
// of elements on it, and the plate tab.
"use strict";
window.ZvPlateView = (function () {
  const { $, view, COLORS, JOB_COLORS, KIND_NAMES, message, number, duration, element } = window.ZvPage;
  const S = window.ZvState;
  const Limits = window.ZvLimits;
  const Api = window.ZvApi;
  const Screen = window.ZvScreen;
  const { form } = window.ZvForms;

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
    const elementId = S.elementId(), operationId = S.operationId();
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
    const plate = S.currentPlate(), project = S.project();
    $("empty").style.display = plate ? "none" : "flex";
    $("empty").textContent = project.plates.length ? "Wybierz płytę z listy." : "Projekt nie ma płyt: dodaj płytę albo zaimportuj rysunek DXF.";
    if (!plate) { drawn = []; view.show([], null, false); return; }
    const analysis = S.analysis(plate.id);
    const shown = [plate, S.elementId(), S.operationId(), analysis];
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
    const plate = S.currentPlate();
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

    const analysis = S.analysis(plate.id);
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
      const li = element("li", el.id === S.elementId() ? "active" : "");
      li.dataset.id = el.id;
      li.append(element("span", "element-name", el.name),
        element("span", "element-size", number(el.width) + " × " + number(el.height)));
      if (small.has(el.id)) li.append(element("span", "badge warn", "mały"));
      if (S.draft("element:" + el.id)) li.append(element("span", "badge warn", "niezapisany"));
      li.addEventListener("click", () => selectElement(el.id, true));
      $("elements").append(li);
    }
    const locked = plate.locked;
    form($("plate-form"), "plate:" + plate.id, plate, Limits.PLATE_FIELDS, {
      locked, save: "Zapisz płytę",
      onSave: (values) => Api.saveProject((copy) => {
        const p = copy.plates.find((x) => x.id === plate.id);
        for (const f of Limits.PLATE_FIELDS) Limits.setPath(p, f.path, Limits.getPath(values, f.path));
      }, ["plate:" + plate.id]),
      check: (d) => Limits.checked(d, Limits.PLATE_FIELDS),
    });
    const fresh = { name: "Element", width: 600, height: 400, x: 0, y: 0 };
    form($("add-element-form"), "new-element:" + plate.id, fresh, Limits.NEW_ELEMENT_FIELDS, {
      locked, save: "Dodaj element",
      check: (d) => Limits.checked(d, Limits.NEW_ELEMENT_FIELDS),
      onSave: async (values) => {
        const reply = await Api.post("/api/add-element",
          Object.assign({ base_revision: S.project().revision, plate_id: plate.id }, values));
        if (!reply) return;
        S.dropDraft("new-element:" + plate.id);
        Api.applyState(reply);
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
    S.selectElement(id);
    Screen.renderAll(true);
    if (showTab) Screen.showTab("element");
  }

  // A click on the drawing selects the element under it (the topmost, last drawn).
  view.onPick((x, y) => {
    const plate = S.currentPlate();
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
    if (t.firstPaint || !t.stateReply || !S.currentPlate()) return;
    t.firstPaint = performance.now() - t.stateReply;
    requestAnimationFrame(() => { t.presented = performance.now() - t.stateReply; });
  });

  Screen.setDrawing(drawPlate);
  Screen.addTab("plate", renderPlate);

  return { drawPlate, selectElement, placement, inside };
})();
