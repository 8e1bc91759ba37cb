// The CAM page: the plates of the active project, the drawing of the open plate, its analysis and approval, the
// editing of elements, operations, the machine profile and its tools, and the export of machine programs.
//
// Each file of the page is a module: one function scope whose face is one `window.Zv…` object, the files joined
// into app.js in the order of zelvaro_cam/server/CMakeLists.txt. A module takes what it uses from the faces of
// the modules before it; the screen's hub (ZvScreen, plate_list.js) is where later modules register their tabs.
//
// ZvPage: the first state request, the page's constants, the message box and small helpers.
"use strict";
window.ZvPage = (function () {
  // The page's own timing figures, in ms from the start of navigation unless said otherwise.
  window.zvTimings = { scriptStart: performance.now(), stateReply: 0, firstPaint: 0, fullDraws: 0 };
  // The project is asked for first, so that the reply travels while the drawing surface is being set up.
  const firstState = fetch("/api/state", { cache: "no-store" });
  window.zvTimings.stateRequest = performance.now();
  const $ = (id) => document.getElementById(id);
  const BACKGROUND = [0.043, 0.071, 0.094];  // the drawing area, "--dark" of the theme
  const COLORS = {
    plate: [0.57, 0.63, 0.67, 1],
    remainder: [0.13, 0.77, 0.35, 0.8],
    outline: [0.95, 0.96, 0.97, 1],
    drill: [0.94, 0.71, 0.16, 1],
    pocket: [0.25, 0.69, 1, 1],
    slot: [0.75, 0.5, 1, 1],
    edge: [1, 0.45, 0.3, 1],
    rapid: [0.57, 0.63, 0.67, 0.35],
    selected: [0.96, 0.4, 0, 1],
  };
  // Distinct colours for the machining jobs, in order.
  const JOB_COLORS = [[0.25, 0.69, 1], [0.13, 0.77, 0.35], [0.94, 0.71, 0.16], [1, 0.36, 0.36], [0.75, 0.5, 1],
    [0.3, 0.9, 0.9], [1, 0.6, 0.2], [0.9, 0.45, 0.75], [0.6, 0.85, 0.3], [0.95, 0.95, 0.5]];
  const KIND_NAMES = { contour: "Kontur", pocket: "Kieszeń", slot: "Rowek", drill: "Otwór", edge_drill: "Otwór w krawędzi" };
  const CONFLICT_TEXT = "Projekt został zmieniony w międzyczasie; wczytano aktualną wersję.";

  const view = ZvView.create($("canvas"), BACKGROUND);
  window.zvTimings.viewReady = performance.now();

  function message(text, kind) {
    const box = $("message");
    box.textContent = text || "";
    box.className = text ? kind || "info" : "";
  }

  function number(v, digits) {
    return Number(v).toLocaleString("pl-PL", { maximumFractionDigits: digits === undefined ? 1 : digits });
  }

  function duration(seconds) {
    const s = Math.max(0, Math.round(Number(seconds) || 0));
    const h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), r = s % 60;
    const two = (n) => (n < 10 ? "0" : "") + n;
    return (h ? h + ":" + two(m) : m) + ":" + two(r);
  }

  const element = (tag, className, text) => {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  };

  return { firstState, view, $, COLORS, JOB_COLORS, KIND_NAMES, CONFLICT_TEXT, message, number, duration, element };
})();
