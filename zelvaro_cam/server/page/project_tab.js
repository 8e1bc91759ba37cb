// ZvProjectTab: the project tab (new plates, sheet drawings, a new or imported project) and the export tab
// (machine programs, the review package, a copy of the project).
"use strict";
window.ZvProjectTab = (function () {
  const { $, message, number, element } = window.ZvPage;
  const S = window.ZvState;
  const L = window.ZvLimits;
  const Api = window.ZvApi;
  const Screen = window.ZvScreen;
  const { form, busy, working } = window.ZvForms;
  const { txt, choice } = L;
  const exportChoice = {};  // the postprocessors chosen for the export

  const MAX_BODY = 12582912;  // the largest request the server reads
  const NEW_PLATE_FIELDS = L.NEW_PLATE_FIELDS;
  // The server checks width, height, name, thickness and material in this order; the first fault is named.
  const NEW_PLATE_ORDER = ["width", "height", "name", "thickness", "material", "grain"]
    .map((path) => NEW_PLATE_FIELDS.find((f) => f.path === path));
  const NEW_PROJECT_FIELDS = [txt("name", "Nazwa projektu", { caption: "Nazwa" })];

  // Unsaved edits of the project's records: a new or imported project would make them unsaveable.
  const projectDrafts = () => S.draftKeys().filter((k) => /^(element|resize|operation|plate|new-element|geometry):/.test(k));

  function renderProjectTab() {
    const project = S.project();
    $("project-title").textContent = "Projekt: " + project.name;
    const facts = $("project-facts");
    facts.textContent = "";
    const fact = (label, value) => facts.append(element("dt", "", label), element("dd", "", value));
    fact("Nazwa", project.name);
    fact("Rewizja", String(project.revision));
    fact("Płyty", String(project.plates.length) + " (maks. " + window.ZvLimitTable.document.plates + ")");
    fact("Zatwierdzone", String(project.plates.filter((p) => p.saved).length));
    fact("Maszyna", S.state().machine.name);
    const like = S.currentPlate() || project.plates[project.plates.length - 1];
    const fresh = { name: "Płyta " + (project.plates.length + 1), width: like ? like.width : 2800,
      height: like ? like.height : 2070, thickness: like ? like.thickness : 18, material: like ? like.material : "Płyta",
      grain: like ? like.grain !== false : true };
    form($("add-plate-form"), "new-plate", fresh, NEW_PLATE_FIELDS, {
      save: "Dodaj płytę",
      check: (d) => L.checked(d, NEW_PLATE_ORDER),
      onSave: async (values) => {
        const reply = await Api.post("/api/add-plate", Object.assign({ base_revision: S.project().revision }, values));
        if (!reply) return;
        S.dropDraft("new-plate");
        openLastPlate(reply);
        message("Dodano płytę „" + values.name + "”.", "info");
      },
    });
    form($("new-project-form"), "new-project", { name: "Nowy projekt" }, NEW_PROJECT_FIELDS, {
      save: "Utwórz nowy projekt",
      check: (d) => L.checked(d, NEW_PROJECT_FIELDS),
      onSave: async (values) => {
        if (!projectUnchanged()) return;
        confirmProject("Utworzyć pusty projekt „" + values.name + "”? Projekt „" + S.project().name +
          "” pozostaje w magazynie CAM.", "Utwórz", async () => {
          const reply = await Api.post("/api/new-project", { name: values.name, base_revision: S.project().revision });
          if (!reply) return;
          S.dropDraft("new-project");
          Api.applyState(reply);
          message("Utworzono projekt „" + S.project().name + "”.", "info");
        });
      },
    });
  }

  // A new or imported project waits until the operator has saved or dropped the edits of the present one.
  function projectUnchanged() {
    const open = projectDrafts();
    if (!open.length) return true;
    message("Projekt ma niezapisane zmiany (" + open.length + "): zapisz je albo odrzuć przed zmianą projektu.", "error");
    return false;
  }

  // A question in the project tab, answered by one of its two buttons.
  function confirmProject(text, yes, action) {
    const box = $("project-confirm");
    box.textContent = "";
    const ask = element("div", "confirm");
    ask.append(element("p", "", text));
    const actions = element("div", "actions");
    const ok = element("button", "primary", yes), cancel = element("button", "", "Anuluj");
    ok.id = "project-confirm-yes";
    ok.addEventListener("click", () => busy(ok, async () => { box.textContent = ""; await action(); }));
    cancel.addEventListener("click", () => { box.textContent = ""; message(""); });
    actions.append(ok, cancel);
    ask.append(actions);
    box.append(ask);
    Screen.showTab("project");
    ok.focus();
  }

  // After a plate was added, it is the one shown.
  function openLastPlate(reply) {
    const plates = reply.project.plates;
    if (plates.length) S.openPlate(plates[plates.length - 1].id);
    Api.applyState(reply);
  }

  // Text of a file as sent to the server: UTF-8, or the Central European code page of older drawings.
  async function fileText(file) {
    const bytes = new Uint8Array(await file.arrayBuffer());
    try {
      return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
    } catch (e) {
      return new TextDecoder("windows-1250").decode(bytes);
    }
  }

  const tooLarge = (body) => new TextEncoder().encode(JSON.stringify(body)).length > MAX_BODY;

  async function importDrawings(files) {
    const done = [];
    for (const file of files) {
      const body = { content: await fileText(file), filename: file.name, base_revision: S.project().revision };
      if (tooLarge(body)) {
        message(done.concat(["Plik „" + file.name + "” jest za duży (maks. 12 MB)."]).join("\n"), "error");
        return;
      }
      const reply = await Api.post("/api/import-dxf", body);
      if (!reply) {
        // The server's refusal (already shown) names the file it belongs to; later files are not sent.
        message(done.concat(["Plik „" + file.name + "”: " + $("message").textContent]).join("\n"), "error");
        return;
      }
      openLastPlate(reply);
      const plate = reply.project.plates[reply.project.plates.length - 1];
      done.push("Zaimportowano płytę „" + plate.name + "” z pliku „" + file.name + "”.");
      for (const w of reply.import_warnings || []) done.push("Uwaga: " + w);
    }
    if (done.length) message(done.join("\n"), done.some((t) => t.startsWith("Uwaga: ")) ? "error" : "info");
  }

  async function importProjectFile(file) {
    let value;
    try {
      value = JSON.parse(await fileText(file));
    } catch (e) {
      message("Plik „" + file.name + "” nie jest projektem CAM (nieprawidłowy JSON).", "error");
      return;
    }
    if (typeof value !== "object" || value === null || Array.isArray(value)) {
      message("Plik „" + file.name + "” nie jest projektem CAM.", "error");
      return;
    }
    if (!projectUnchanged()) return;
    const plates = Array.isArray(value.plates) ? value.plates.length : 0;
    confirmProject("Zastąpić projekt „" + S.project().name + "” projektem „" + String(value.name || file.name) + "” z pliku „" +
      file.name + "” (płyty: " + plates + ")? Zatwierdzenia płyt zostaną usunięte.", "Importuj", async () => {
      const body = { project: value, base_revision: S.project().revision };
      if (tooLarge(body)) { message("Plik „" + file.name + "” jest za duży (maks. 12 MB).", "error"); return; }
      const reply = await Api.post("/api/import-project", body);
      if (!reply) return;
      Api.applyState(reply);
      message("Zaimportowano projekt „" + S.project().name + "” (płyty: " + S.project().plates.length + ").", "info");
    });
  }

  // A file input hands its files over once; the same file may be picked again afterwards.
  function onFiles(input, work) {
    input.addEventListener("change", () => {
      const files = [...input.files];
      input.value = "";
      if (files.length && S.project()) work(files);
    });
  }
  onFiles($("dxf-file"), (files) => importDrawings(files));
  onFiles($("project-file"), (files) => importProjectFile(files[0]));
  for (const id of ["import-dxf", "import-dxf-2"]) $(id).addEventListener("click", () => $("dxf-file").click());
  $("import-project").addEventListener("click", () => $("project-file").click());
  $("new-plate").addEventListener("click", () => {
    Screen.showTab("project");
    const first = document.querySelector("#add-plate-form input");
    if (first) { first.focus(); first.scrollIntoView({ block: "center" }); }
  });

  // --- export tab

  function renderExportTab() {
    const caps = S.state().capabilities || {};
    const note = $("export-note");
    $("export-programs").disabled = !caps.machine_export;
    if (!caps.machine_export) note.textContent = "Eksport programów jest dostępny, gdy CAM uruchomiono z głównej aplikacji Zelvaro.";
    else if (caps.direct_project_output) note.textContent = "Programy zostaną zapisane w folderze zlecenia: " + caps.output_project_directory;
    else note.textContent = "Programy zostaną pobrane jako archiwum ZIP.";
    const m = S.state().machine;
    const defaults = { nesting_postprocessor_id: m.nesting_postprocessor_id || "", edge_postprocessor_id: m.edge_postprocessor_id || "" };
    const fields = [
      choice("nesting_postprocessor_id", "Postprocesor nestingu", () => exportOptions("nesting")),
      choice("edge_postprocessor_id", "Postprocesor krawędzi", () => exportOptions("edge")),
    ];
    const box = $("export-form");
    box.textContent = "";
    const record = Object.assign({}, defaults, exportChoice);
    for (const f of fields) {
      const row = element("div", "row");
      const select = element("select");
      select.id = "export-" + f.path;
      for (const [v, text] of f.options()) {
        const o = element("option", "", text);
        o.value = v;
        select.append(o);
      }
      select.value = record[f.path];
      select.addEventListener("change", () => { exportChoice[f.path] = select.value; });
      const label = element("label", "", f.label);
      label.htmlFor = select.id;
      row.append(label, select);
      box.append(row);
    }
  }

  function exportOptions(role) {
    const list = [["", "(wybierz)"]];
    for (const p of S.state().postprocessors || []) if ((p.roles || []).includes(role)) list.push([p.id, p.name + " " + p.version + " (" + p.id + ")"]);
    return list;
  }

  $("export-programs").addEventListener("click", () => busy($("export-programs"), async () => {
    const nesting = $("export-nesting_postprocessor_id").value, edge = $("export-edge_postprocessor_id").value;
    if (!nesting) { message("Wybierz postprocesor maszyny nestingowej.", "error"); return; }
    if (!edge) { message("Wybierz postprocesor obróbki krawędzi.", "error"); return; }
    const reply = await working("Generowanie programów CNC…", () =>
      Api.postDownload("/api/machine-programs", { nesting_postprocessor_id: nesting, edge_postprocessor_id: edge }));
    if (!reply) return;
    const result = $("export-result");
    result.textContent = "";
    const fact = (label, value) => result.append(element("dt", "", label), element("dd", "", value));
    if (reply.file) {
      fact("Plik", reply.file);
      message("Pobrano programy CNC: „" + reply.file + "” (" + number(reply.size / 1024, 1) + " KB).", "info");
      return;
    }
    fact("Folder programów", reply.output_directory);
    if (reply.previous_output_directory) fact("Poprzednie programy", reply.previous_output_directory);
    fact("Programy nestingu", String(reply.nesting_generated));
    fact("Programy krawędzi", String(reply.edge_generated));
    const copies = reply.configured_output_directories || {};
    if (copies.nesting) fact("Kopia nestingu", copies.nesting);
    if (copies.edge) fact("Kopia krawędzi", copies.edge);
    message("Zapisano programy CNC w folderze zlecenia.", "info");
  }));

  $("review-package").addEventListener("click", () => busy($("review-package"), async () => {
    const reply = await working("Przygotowywanie pakietu do sprawdzenia…", () => Api.postDownload("/api/review-package"));
    if (reply && reply.file) message("Pobrano pakiet do sprawdzenia: „" + reply.file + "” (" + number(reply.size / 1024, 1) + " KB).", "info");
  }));

  $("export-project").addEventListener("click", () => busy($("export-project"), async () => {
    const reply = await working("Zapisywanie kopii projektu…", () => Api.post("/api/export-project", {}));
    if (!reply) return;
    Api.applyState(reply);
    message("Zapisano kopię projektu: " + reply.project_path, "info");
  }));

  Screen.addTab("project", renderProjectTab);
  Screen.addTab("export", renderExportTab);

  return { renderProjectTab, renderExportTab };
})();
