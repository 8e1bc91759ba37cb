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
    if (tab === "project") renderProjectTab();
    else if (tab === "plate") renderPlate();
    else if (tab === "element") renderElementTab();
    else if (tab === "machine") renderMachineTab();
    else if (tab === "export") renderExportTab();
  }

  function renderUnsaved() {
    const count = Object.keys(drafts).length;
    const box = $("unsaved");
    box.hidden = !count;
    box.textContent = count ? "Niezapisane zmiany: " + count : "";
  }

  function renderList() {
    const list = $("plates");
    list.textContent = "";
    for (const plate of project.plates) {
      const item = element("li");
      item.dataset.id = plate.id;
      if (plate.id === openId) item.className = "active";
      const size = number(plate.width) + " × " + number(plate.height) + " × " + number(plate.thickness) +
        " mm · elementy: " + plate.elements.length;
      item.append(element("div", "plate-name", plate.name), element("div", "plate-size", size));
      for (const [kind, text] of badges(plate)) item.append(element("span", "badge " + kind, text));
      item.addEventListener("click", () => {
        if (openId === plate.id) return;
        openId = plate.id;
        elementId = "";
        operationId = "";
        message("");
        renderAll(false);
        showImportNotes();
      });
      list.append(item);
    }
  }

