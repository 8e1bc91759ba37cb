// ZvTabs: the tab buttons, the plate actions (analysis, approval), the guard against leaving with unsaved edits,
// and the start: the first state reply taken in.
"use strict";
window.ZvTabs = (function () {
  const { $, firstState, message } = window.ZvPage;
  const S = window.ZvState;
  const Api = window.ZvApi;
  const Screen = window.ZvScreen;
  const { busy } = window.ZvForms;

  for (const b of $("tabs").querySelectorAll("button")) b.addEventListener("click", () => Screen.showTab(b.dataset.tab));

  $("analyse").addEventListener("click", () => busy($("analyse"), async () => {
    const plate = S.currentPlate();
    if (!plate) return;
    message("Analiza płyty…", "info");
    const started = performance.now();
    const reply = await Api.post("/api/analyse", { plate_id: plate.id });
    if (!reply) return;
    // Figures of the last analysis shown, in ms from pressing the button: reply read, drawn, on screen.
    const timing = window.zvTimings.analysis = { reply: performance.now() - started, drawn: 0, presented: 0 };
    // The reply holds the plate and machine it analysed and the analysis itself.
    const analysis = reply.analysis;
    S.setAnalysis(plate.id, analysis);
    message(analysis.errors.length ? "Analiza zakończona: płyta ma błędy." : "Analiza zakończona.",
      analysis.errors.length ? "error" : "info");
    Screen.renderAll(true);
    timing.drawn = performance.now() - started;
    requestAnimationFrame(() => { timing.presented = performance.now() - started; });
  }));

  // Unsaved edits of a plate would be lost to its approval, which makes the plate final.
  function plateDrafts(plate) {
    const ids = new Set([plate.id]);
    for (const e of plate.elements) { ids.add(e.id); for (const o of e.operations) ids.add(o.id); }
    return S.draftKeys().filter((k) => !/^(new-element|geometry):/.test(k) && ids.has(k.split(":")[1]));
  }

  $("approve").addEventListener("click", () => busy($("approve"), async () => {
    const plate = S.currentPlate();
    if (!plate) return;
    if (plateDrafts(plate).length) {
      message("Płyta ma niezapisane zmiany: zapisz je albo odrzuć przed zatwierdzeniem.", "error");
      return;
    }
    const reply = await Api.post("/api/save-plate", { plate_id: plate.id, base_revision: S.project().revision });
    if (!reply) return;
    Api.applyState(reply);
    message("Płyta „" + plate.name + "” została zatwierdzona.", "info");
  }));

  window.addEventListener("beforeunload", (e) => {
    if (S.draftKeys().length) { e.preventDefault(); e.returnValue = ""; }
  });

  Api.loadState(firstState).catch((e) => { $("status").textContent = "Nie udało się wczytać projektu: " + e.message; });

  return { plateDrafts };
})();
