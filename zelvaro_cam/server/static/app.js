// The CAM page: the plates of the active project, the drawing of the open plate, its analysis and approval.
"use strict";
(function () {
  const $ = (id) => document.getElementById(id);
  const BACKGROUND = [0.035, 0.063, 0.086];
  const COLORS = {
    plate: [0.55, 0.65, 0.74, 1],
    remainder: [0.25, 0.81, 0.56, 0.8],
    outline: [0.9, 0.93, 0.95, 1],
    drill: [0.94, 0.71, 0.16, 1],
    pocket: [0.25, 0.69, 1, 1],
    slot: [0.75, 0.5, 1, 1],
    edge: [1, 0.45, 0.3, 1],
    rapid: [0.55, 0.63, 0.7, 0.35],
  };
  // Distinct colours for the machining jobs, in order.
  const JOB_COLORS = [[0.25, 0.69, 1], [0.25, 0.81, 0.56], [0.94, 0.71, 0.16], [1, 0.36, 0.36], [0.75, 0.5, 1],
    [0.3, 0.9, 0.9], [1, 0.6, 0.2], [0.9, 0.45, 0.75], [0.6, 0.85, 0.3], [0.95, 0.95, 0.5]];
  const KIND_NAMES = { contour: "Kontur", pocket: "Kieszeń", slot: "Rowek", drill: "Otwór", edge_drill: "Otwór w krawędzi" };

  let token = "";
  let project = null;
  let openId = "";
  const analyses = {};  // plate id -> the last analysis shown (cleared when the project changes)
  const view = ZvView.create($("canvas"), BACKGROUND);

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

  // --- requests

  async function readJson(response) {
    try { return await response.json(); } catch (e) { return { ok: false, error: "Nieprawidłowa odpowiedź serwera CAM." }; }
  }

  async function loadState() {
    const response = await fetch("/api/state", { cache: "no-store" });
    const state = await readJson(response);
    if (!state.ok) throw new Error(state.error || "Nie udało się wczytać projektu.");
    applyState(state);
  }

  // A POST with the page's token. A revision conflict reloads the project and says so; other refusals show the
  // server's message. Returns the reply object, or null when the request was refused.
  async function post(path, body) {
    let response;
    try {
      response = await fetch(path, {
        method: "POST",
        cache: "no-store",
        headers: { "Content-Type": "application/json", "X-Zelvaro-CSRF": token },
        body: JSON.stringify(body),
      });
    } catch (e) {
      message("Brak połączenia z serwerem CAM.", "error");
      return null;
    }
    const reply = await readJson(response);
    if (response.status === 409) {
      await loadState().catch(() => {});
      message((reply.error ? reply.error + "\n" : "") +
        "Projekt został zmieniony w międzyczasie; wczytano aktualną wersję. Powtórz ostatnią czynność.", "error");
      return null;
    }
    if (!response.ok || !reply.ok) {
      message(reply.error || "Serwer CAM odrzucił żądanie.", "error");
      return null;
    }
    return reply;
  }

  // --- state

  function applyState(state) {
    if (state.csrf) token = state.csrf;
    const previous = project;
    project = state.project;
    if (!previous || previous.revision !== project.revision) for (const k in analyses) delete analyses[k];
    $("status").textContent = project.name + " · rewizja " + project.revision + " · płyty: " + project.plates.length;
    if (!project.plates.some((p) => p.id === openId)) openId = project.plates.length ? project.plates[0].id : "";
    renderList();
    renderPlate(true);
  }

  function currentPlate() {
    return project ? project.plates.find((p) => p.id === openId) || null : null;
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
    return out;
  }

  function renderList() {
    const list = $("plates");
    list.textContent = "";
    for (const plate of project.plates) {
      const item = document.createElement("li");
      item.dataset.id = plate.id;
      if (plate.id === openId) item.className = "active";
      const name = document.createElement("div");
      name.className = "plate-name";
      name.textContent = plate.name;
      const size = document.createElement("div");
      size.className = "plate-size";
      size.textContent = number(plate.width) + " × " + number(plate.height) + " × " + number(plate.thickness) +
        " mm · elementy: " + plate.elements.length;
      item.append(name, size);
      for (const [kind, text] of badges(plate)) {
        const b = document.createElement("span");
        b.className = "badge " + kind;
        b.textContent = text;
        item.append(b);
      }
      item.addEventListener("click", () => {
        if (openId === plate.id) return;
        openId = plate.id;
        message("");
        renderList();
        renderPlate(false);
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
  function placement(element) {
    const angle = Number(element.rotation) || 0;
    let minX = Infinity, minY = Infinity;
    for (const p of element.outline || []) {
      const r = rotate(p, angle);
      minX = Math.min(minX, r[0]);
      minY = Math.min(minY, r[1]);
    }
    const dx = (Number(element.x) || 0) - minX, dy = (Number(element.y) || 0) - minY;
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

  function plateLayers(plate) {
    const layer = (color) => ({ color, segs: [] });
    const L = { plate: layer(COLORS.plate), remainder: layer(COLORS.remainder), outline: layer(COLORS.outline),
      drill: layer(COLORS.drill), pocket: layer(COLORS.pocket), slot: layer(COLORS.slot), edge: layer(COLORS.edge) };
    const W = Number(plate.width), H = Number(plate.height);
    polyline(L.plate.segs, [[0, 0], [W, 0], [W, H], [0, H]], true);
    const r = plate.remainder;
    if (r) polyline(L.remainder.segs, [[r.x, r.y], [r.x + r.width, r.y], [r.x + r.width, r.y + r.height], [r.x, r.y + r.height]], true);
    for (const element of plate.elements) {
      const to = placement(element);
      polyline(L.outline.segs, (element.outline || []).map(to), true);
      for (const op of element.operations || []) {
        if (op.enabled === false) continue;
        if (op.kind === "drill") circle(L.drill.segs, to, op.x, op.y, op.diameter);
        else if (op.kind === "edge_drill") circle(L.edge.segs, to, op.x, op.y, Math.max(op.diameter, 4));
        else if (op.kind === "pocket") polyline(L.pocket.segs, op.points.map(to), true);
        else if (op.kind === "slot") polyline(L.slot.segs, op.points.map(to), false);
      }
    }
    return Object.values(L);
  }

  // A path point as [x, y, z] or {x, y, z}.
  const xy = (p) => (Array.isArray(p) ? p : [p.x, p.y]);

  // The analysis segments by job (operation), rapid moves apart; the jobs in order of their first move.
  function jobsOf(plate, analysis) {
    const names = {};
    for (const element of plate.elements)
      for (const op of element.operations || []) names[op.id] = { element: element.name, op };
    const jobs = new Map();
    const rapid = { color: COLORS.rapid, segs: [] };
    let rapidSeconds = 0;
    for (const s of analysis.segments) {
      const seconds = Number(s.seconds) || 0;
      if (s.mode === "rapid" || s.mode === "toolchange" || !s.operation_id) {
        rapid.segs.push(...xy(s.from).slice(0, 2), ...xy(s.to).slice(0, 2));
        rapidSeconds += seconds;
        continue;
      }
      let job = jobs.get(s.operation_id);
      if (!job) {
        const known = names[s.operation_id];
        const kind = KIND_NAMES[s.kind] || s.kind || "Obróbka";
        const color = JOB_COLORS[jobs.size % JOB_COLORS.length];
        job = { name: kind + (known ? " · " + known.element : ""), tool: s.tool_id, seconds: 0,
          color: [color[0], color[1], color[2], 1], segs: [] };
        jobs.set(s.operation_id, job);
      }
      job.segs.push(...xy(s.from).slice(0, 2), ...xy(s.to).slice(0, 2));
      job.seconds += seconds;
    }
    return { jobs: [...jobs.values()], rapid, rapidSeconds };
  }

  function renderPlate(keepView) {
    const plate = currentPlate();
    $("empty").style.display = plate ? "none" : "flex";
    $("analyse").disabled = !plate;
    $("approve").disabled = !plate;
    $("plate-title").textContent = plate ? plate.name : "Płyta";
    const facts = $("facts"), jobsList = $("jobs"), findings = $("findings");
    facts.textContent = "";
    jobsList.textContent = "";
    findings.textContent = "";
    $("scope").textContent = "";
    if (!plate) { view.show([], null, false); return; }
    const fact = (label, value) => {
      const dt = document.createElement("dt"), dd = document.createElement("dd");
      dt.textContent = label;
      dd.textContent = value;
      facts.append(dt, dd);
    };
    fact("Wymiary", number(plate.width) + " × " + number(plate.height) + " × " + number(plate.thickness) + " mm");
    fact("Elementy", String(plate.elements.length));
    fact("Stan", plate.saved ? "zatwierdzona" : plate.locked ? "zmieniona po zatwierdzeniu" : "niezatwierdzona");
    if (plate.remainder) fact("Odpad użytkowy", number(plate.remainder.width) + " × " + number(plate.remainder.height) + " mm");

    const layers = plateLayers(plate);
    const analysis = analyses[plate.id];
    if (analysis) {
      const { jobs, rapid, rapidSeconds } = jobsOf(plate, analysis);
      layers.push(rapid);
      for (const job of jobs) layers.push(job);
      fact("Czas (szacunek)", duration(analysis.timing.total));
      fact("Odcinki ścieżek", String(analysis.segments.length));
      for (const job of jobs) jobRow(jobsList, job.color, job.name + (job.tool ? " (" + job.tool + ")" : ""), job.seconds);
      if (rapid.segs.length || rapidSeconds) jobRow(jobsList, COLORS.rapid, "Przejazdy i zmiany narzędzia", rapidSeconds);
      for (const text of analysis.errors) finding(findings, "error", text);
      for (const text of analysis.warnings) finding(findings, "warn", text);
      $("scope").textContent = analysis.scope || "";
    } else {
      const li = document.createElement("li");
      li.textContent = "Naciśnij „Analizuj”, aby zobaczyć ścieżki narzędzi i czas obróbki.";
      jobsList.append(li);
    }
    view.show(layers, { minX: 0, minY: 0, maxX: Number(plate.width), maxY: Number(plate.height) }, keepView);
  }

  function jobRow(list, color, text, seconds) {
    const li = document.createElement("li");
    const swatch = document.createElement("span");
    swatch.className = "swatch";
    swatch.style.background = "rgb(" + color.slice(0, 3).map((c) => Math.round(c * 255)).join(",") + ")";
    const name = document.createElement("span");
    name.className = "job-name";
    name.textContent = text;
    const time = document.createElement("span");
    time.className = "job-time";
    time.textContent = duration(seconds);
    li.append(swatch, name, time);
    list.append(li);
  }

  function finding(list, kind, text) {
    const li = document.createElement("li");
    li.className = kind;
    li.textContent = text;
    list.append(li);
  }

  // --- actions

  async function busy(button, work) {
    button.disabled = true;
    try { await work(); } finally { button.disabled = !currentPlate(); }
  }

  $("analyse").addEventListener("click", () => busy($("analyse"), async () => {
    const plate = currentPlate();
    if (!plate) return;
    message("Analiza płyty…", "info");
    const reply = await post("/api/analyse", { plate_id: plate.id });
    if (!reply) return;
    // The reply holds the plate and machine it analysed and the analysis itself.
    const analysis = reply.analysis;
    analyses[plate.id] = analysis;
    message(analysis.errors.length ? "Analiza zakończona: płyta ma błędy." : "Analiza zakończona.",
      analysis.errors.length ? "error" : "info");
    renderList();
    renderPlate(true);
  }));

  $("approve").addEventListener("click", () => busy($("approve"), async () => {
    const plate = currentPlate();
    if (!plate) return;
    const reply = await post("/api/save-plate", { plate_id: plate.id, base_revision: project.revision });
    if (!reply) return;
    applyState(reply);
    message("Płyta „" + plate.name + "” została zatwierdzona.", "info");
  }));

  loadState().catch((e) => { $("status").textContent = "Nie udało się wczytać projektu: " + e.message; });
})();
