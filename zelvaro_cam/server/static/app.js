// Temporary page of the CAM module: shows the open project and its plates until the editor arrives.
"use strict";
(function () {
  const status = document.getElementById("status");
  const list = document.getElementById("plates");
  fetch("/api/state", { cache: "no-store" })
    .then((r) => r.json())
    .then((state) => {
      if (!state.ok) throw new Error(state.error || "Błąd");
      const project = state.project;
      status.textContent = project.name + " (rewizja " + project.revision + ", płyty: " + project.plates.length + ")";
      for (const plate of project.plates) {
        const item = document.createElement("li");
        item.textContent = plate.name + " — " + plate.width + " × " + plate.height + " × " + plate.thickness + " mm";
        list.appendChild(item);
      }
    })
    .catch((e) => { status.textContent = "Nie udało się wczytać projektu: " + e.message; });
})();
