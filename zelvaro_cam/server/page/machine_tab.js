// ZvMachineTab: the machine tab: the profile and the stored profiles to choose from, its layer templates and its
// tool library, all edited in the machine's draft and saved together.
"use strict";
window.ZvMachineTab = (function () {
  const { $, KIND_NAMES, message, element } = window.ZvPage;
  const S = window.ZvState;
  const L = window.ZvLimits;
  const Api = window.ZvApi;
  const Screen = window.ZvScreen;
  const { form, busy } = window.ZvForms;

  function renderMachineTab() {
    const m = S.state().machine;
    $("machine-title").textContent = "Maszyna: " + m.name;
    const record = S.draft("machine") || m;
    renderMachineChoice(m, record);
    form($("machine-form"), "machine", m, L.MACHINE_FIELDS, {
      save: "Zapisz maszynę",
      check: L.checkMachine,
      onSave: async (values) => {
        const reply = await Api.post("/api/machine", { machine: values, base_revision: S.project().revision });
        if (!reply) return;
        S.dropDraft("machine");
        Api.applyState(reply);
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
    const machines = S.state().machines || [];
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
      if (picked.id === m.id) S.dropDraft("machine");
      else S.setDraft("machine", S.clone(picked));
      templateIndex = 0;
      Screen.renderAll(true);
    });
    const copy = element("button", "", "Nowy profil (kopia)");
    copy.id = "machine-copy";
    copy.addEventListener("click", () => {
      if (machines.length >= MAX_MACHINES) { message("Można zapisać maks. 30 maszyn.", "error"); return; }
      const draft = S.clone(S.draft("machine") || m);
      draft.id = "maszyna-" + Date.now().toString(36);
      draft.name = String(draft.name).slice(0, 170) + " (kopia)";
      S.setDraft("machine", draft);
      Screen.renderAll(true);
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
        S.touchDraft("machine", m).templates.splice(i, 1);
        Screen.renderAll(true);
      });
      li.append(remove);
      li.addEventListener("click", () => { templateIndex = i; Screen.renderAll(true); });
      list.append(li);
    });
    if (templates.length) form(box, "machine", m, L.templateFields(templateIndex), { inline: true });
  }

  $("add-template").addEventListener("click", () => {
    const draft = S.touchDraft("machine", S.state().machine);
    if (!draft.templates) draft.templates = [];
    const used = new Set(draft.templates.map((t) => String(t.layer).trim()));
    let n = draft.templates.length + 1;
    while (used.has("WARSTWA_" + n)) n++;
    const mill = (draft.tools || []).find((t) => t.kind === "mill");
    draft.templates.push(Object.assign({ layer: "WARSTWA_" + n, kind: "contour", tool_id: mill ? String(mill.id) : "",
      depth: 18 }, L.STRATEGY_DEFAULTS, { cut_side: "outside" }));
    templateIndex = draft.templates.length - 1;
    Screen.renderAll(true);
  });

  // The tool library as a table; rows are edited inside the machine's draft.
  function renderTools(m, record) {
    const box = $("tools");
    box.textContent = "";
    const touch = () => S.touchDraft("machine", m);
    const table = element("table", "tools");
    const head = element("tr");
    for (const f of L.TOOL_FIELDS) head.append(element("th", "", f.caption || f.label));
    head.append(element("th"));
    table.append(head);
    record.tools.forEach((tool, index) => {
      const row = element("tr");
      for (const f of L.TOOL_FIELDS) {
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
            Screen.renderAll(true);
          });
        } else {
          input = element("input");
          input.type = "text";
          input.value = tool[f.path] === undefined ? "" : String(tool[f.path]);
          input.addEventListener("input", () => { touch().tools[index][f.path] = input.value; Screen.renderUnsaved(); });
        }
        input.dataset.tool = String(index);
        input.dataset.path = f.path;
        cell.append(input);
        row.append(cell);
      }
      const remove = element("button", "small", "Usuń");
      remove.title = "Usuń narzędzie z bazy";
      remove.addEventListener("click", () => { touch().tools.splice(index, 1); Screen.renderAll(true); });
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
      Screen.renderAll(true);
    });
    const actions = element("div", "actions");
    actions.append(add, element("span", "note", "Zmiany narzędzi zapisuje przycisk „Zapisz maszynę”."));
    box.append(actions);
  }

  $("apply-templates").addEventListener("click", () => busy($("apply-templates"), async () => {
    const reply = await Api.post("/api/apply-templates", { base_revision: S.project().revision });
    if (!reply) return;
    Api.applyState(reply);
    message("Zastosowano szablony warstw do obróbek: " + reply.templates_applied + ".", "info");
  }));

  Screen.addTab("machine", renderMachineTab);

  return { renderMachineTab };
})();
