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
