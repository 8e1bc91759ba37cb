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

