// ZvState: the one owner of what changes while the page runs: the last CamState with its token and project, the
// open plate, element and operation, the open tab, the analyses shown and the unsaved edits. Other modules read
// it through its getters and change it only through its functions. It draws nothing.
"use strict";
window.ZvState = (function () {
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
  const listeners = [];

  const clone = (v) => JSON.parse(JSON.stringify(v));

  // A new CamState taken in: the selection is kept where it still exists, the analyses of an older revision and
  // the drafts of records that are gone are dropped; then each listener hears { first, dropped } (the names of
  // the dropped drafts).
  function take(reply) {
    if (reply.csrf) token = reply.csrf;
    const previous = project;
    state = reply;
    project = reply.project;
    if (!previous || previous.revision !== project.revision) for (const k in analyses) delete analyses[k];
    if (!project.plates.some((p) => p.id === openId)) openId = project.plates.length ? project.plates[0].id : "";
    const plate = currentPlate();
    if (!plate || !plate.elements.some((e) => e.id === elementId)) { elementId = ""; operationId = ""; }
    const el = currentElement();
    if (!el || !el.operations.some((o) => o.id === operationId)) operationId = "";
    const dropped = dropOrphanDrafts();
    for (const listener of listeners) listener({ first: !previous, dropped });
  }

  // Drafts whose record no longer exists cannot be saved; the names (or ids) of those dropped.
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
    return gone;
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

  return {
    clone,
    take,
    onTake(listener) { listeners.push(listener); },
    token: () => token,
    state: () => state,
    project: () => project,
    openId: () => openId,
    elementId: () => elementId,
    operationId: () => operationId,
    tab: () => tab,
    setTab(name) { tab = name; },
    // A plate opened: nothing on it is selected.
    openPlate(id) { openId = id; elementId = ""; operationId = ""; },
    selectElement(id) { elementId = id; operationId = ""; },
    selectOperation(id) { operationId = id; },
    currentPlate,
    currentElement,
    currentOperation,
    findElement,
    findOperation,
    analysis: (plateId) => analyses[plateId],
    setAnalysis(plateId, analysis) { analyses[plateId] = analysis; },
    draft: (key) => drafts[key],
    // The draft under `key`, made from a copy of `source` when there is none yet.
    touchDraft(key, source) {
      if (!drafts[key]) drafts[key] = clone(source);
      return drafts[key];
    },
    setDraft(key, record) { drafts[key] = record; },
    dropDraft(key) { delete drafts[key]; },
    draftKeys: () => Object.keys(drafts),
  };
})();
