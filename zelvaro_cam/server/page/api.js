// ZvApi: the API client: the state request, POSTs with the page's token, refusals, downloads and saves of the
// whole project. A reply that carries a CamState is handed to ZvState.take.
"use strict";
window.ZvApi = (function () {
  const { CONFLICT_TEXT, message, element } = window.ZvPage;
  const S = window.ZvState;

  async function readJson(response) {
    try { return await response.json(); } catch (e) { return { ok: false, error: "Nieprawidłowa odpowiedź serwera CAM." }; }
  }

  // A CamState taken in; the page's timing figures count from here.
  function applyState(reply) {
    window.zvTimings.stateReply = performance.now();
    window.zvTimings.firstPaint = 0;
    window.zvTimings.presented = 0;
    S.take(reply);
  }

  async function loadState(pending) {
    const response = await (pending || fetch("/api/state", { cache: "no-store" }));
    const reply = await readJson(response);
    if (!reply.ok) throw new Error(reply.error || "Nie udało się wczytać projektu.");
    applyState(reply);
  }

  function headers() {
    return { "Content-Type": "application/json", "X-Zelvaro-CSRF": S.token() };
  }

  // The reply of a POST whose status and "ok" say it was refused: a revision conflict reloads the project and
  // says so (the unsaved edits stay in their forms); other refusals show the server's message.
  async function refused(response, reply) {
    if (response.status === 409) {
      await loadState().catch(() => {});
      const kept = S.draftKeys().length
        ? " Twoje niezapisane zmiany pozostały w formularzach — sprawdź je i zapisz ponownie."
        : " Powtórz ostatnią czynność.";
      message((reply.error ? reply.error + "\n" : "") + CONFLICT_TEXT + kept, "error");
      return;
    }
    message(reply.error || "Serwer CAM odrzucił żądanie.", "error");
  }

  // A POST with the page's token. Returns the reply object, or null when the request was refused.
  async function post(path, body) {
    let response;
    try {
      response = await fetch(path, { method: "POST", cache: "no-store", headers: headers(), body: JSON.stringify(body) });
    } catch (e) {
      message("Brak połączenia z serwerem CAM.", "error");
      return null;
    }
    const reply = await readJson(response);
    if (!response.ok || !reply.ok) {
      await refused(response, reply);
      return null;
    }
    return reply;
  }

  // The desktop program's view saves a download itself and says where it went (a browser shows its own list).
  window.zvDownloadSaved = (file, path) => message("Zapisano plik „" + file + "” w: " + path, "info");
  window.zvDownloadFailed = (file, reason) =>
    message("Nie zapisano pliku" + (file ? " „" + file + "”" : "") + (reason ? ": " + reason : "."), "error");

  // A POST whose success is a ZIP attachment (or a JSON reply); the ZIP is handed to the browser as a download.
  // Returns {file, size} for a download, the reply object for JSON, or null when refused.
  async function postDownload(path, body) {
    let response;
    try {
      response = await fetch(path, { method: "POST", cache: "no-store", headers: headers(),
        body: body === undefined ? undefined : JSON.stringify(body) });
    } catch (e) {
      message("Brak połączenia z serwerem CAM.", "error");
      return null;
    }
    const type = response.headers.get("Content-Type") || "";
    if (response.ok && type.startsWith("application/zip")) {
      const blob = await response.blob();
      const disposition = response.headers.get("Content-Disposition") || "";
      const match = /filename="([^"]*)"/.exec(disposition);
      const file = match ? match[1] : "Zelvaro-CAM.zip";
      const url = URL.createObjectURL(blob);
      const link = element("a");
      link.href = url;
      link.download = file;
      document.body.append(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(url), 60000);
      return { file, size: blob.size };
    }
    const reply = await readJson(response);
    if (!response.ok || !reply.ok) {
      await refused(response, reply);
      return null;
    }
    return reply;
  }

  // Saves the project changed by `change` (called on a copy) through the whole-project route; the drafts named
  // are dropped when the server has stored the change.
  async function saveProject(change, draftKeys, done) {
    const project = S.project();
    const copy = S.clone(project);
    change(copy);
    const reply = await post("/api/project", { project: copy, base_revision: project.revision });
    if (!reply) return false;
    for (const key of draftKeys) S.dropDraft(key);
    applyState(reply);
    message(done || "Zapisano zmiany.", "info");
    return true;
  }

  // The folder chooser of the computer the server runs on; the chosen folder, or null when the operator
  // cancelled or the chooser failed (then the page says why).
  async function chooseFolder(current) {
    message("Wybór folderu jest otwarty w osobnym oknie…", "info");
    const reply = await post("/api/select-output-directory", { current: current || "" });
    if (!reply) return null;
    if (!reply.path) { message("Nie wybrano folderu.", "info"); return null; }
    return reply.path;
  }

  return { applyState, loadState, post, postDownload, saveProject, chooseFolder };
})();
