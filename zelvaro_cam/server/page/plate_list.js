// ZvScreen: the screen's hub: a new CamState drawn, the plate list with its badges, the count of unsaved edits
// and the tabs. The drawing of the plate and each tab's content belong to later modules, which register them
// here (setDrawing, addTab).
"use strict";
window.ZvScreen = (function () {
  const { $, message, number, element } = window.ZvPage;
  const S = window.ZvState;
  const tabs = {};  // tab name -> its render function
  let drawPlate = () => {};
  const notesShown = new Set();  // plates whose import notes were shown

  // What the import noted about a handed-over plate (a sheet turned to fit the machine table, ...), shown the
  // first time that plate is on screen.
  function showImportNotes() {
    const state = S.state(), openId = S.openId();
    const notes = state && state.import_notes ? state.import_notes[openId] : null;
    if (!notes || !notes.length || notesShown.has(openId)) return;
    notesShown.add(openId);
    message(notes.map((n) => "Uwaga: " + n).join("\n"), "error");
  }

  S.onTake(({ first, dropped }) => {
    const project = S.project();
    $("status").textContent = project.name + " · rewizja " + project.revision + " · płyty: " + project.plates.length;
    // Drafts whose record no longer exists cannot be saved; the operator is told which were dropped.
    if (dropped.length) message("Niezapisane zmiany usuniętych obiektów zostały odrzucone: " + dropped.join(", ") + ".", "error");
    if (!first) renderAll(true);
    else {
      // First load: the plate and the list go on screen first; the open tab follows after that frame.
      drawPlate(true);
      renderList();
      requestAnimationFrame(() => setTimeout(() => { renderTab(); renderUnsaved(); }, 0));
    }
    showImportNotes();
  });

  function badges(plate) {
    const out = [];
    if (plate.saved) out.push(["ok", "Zatwierdzona"]);
    else if (plate.locked) out.push(["warn", "Zmieniona po zatwierdzeniu"]);
    else out.push(["idle", "Niezatwierdzona"]);
    const a = S.analysis(plate.id);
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
    const render = tabs[S.tab()];
    if (render) render();
  }

  function renderUnsaved() {
    const count = S.draftKeys().length;
    const box = $("unsaved");
    box.hidden = !count;
    box.textContent = count ? "Niezapisane zmiany: " + count : "";
  }

  function renderList() {
    const list = $("plates");
    list.textContent = "";
    for (const plate of S.project().plates) {
      const item = element("li");
      item.dataset.id = plate.id;
      if (plate.id === S.openId()) item.className = "active";
      const size = number(plate.width) + " × " + number(plate.height) + " × " + number(plate.thickness) +
        " mm · elementy: " + plate.elements.length;
      item.append(element("div", "plate-name", plate.name), element("div", "plate-size", size));
      for (const [kind, text] of badges(plate)) item.append(element("span", "badge " + kind, text));
      item.addEventListener("click", () => {
        if (S.openId() === plate.id) return;
        S.openPlate(plate.id);
        message("");
        renderAll(false);
        showImportNotes();
      });
      list.append(item);
    }
  }

  function showTab(name) {
    S.setTab(name);
    if (S.project()) renderTab();
    for (const b of $("tabs").querySelectorAll("button")) b.classList.toggle("active", b.dataset.tab === name);
    for (const s of document.querySelectorAll("section.tab")) s.hidden = s.id !== "tab-" + name;
  }

  return {
    renderAll, renderTab, renderUnsaved, renderList, showTab,
    // The plate's drawing: draw(keepView).
    setDrawing(draw) { drawPlate = draw; },
    addTab(name, render) { tabs[name] = render; },
  };
})();
