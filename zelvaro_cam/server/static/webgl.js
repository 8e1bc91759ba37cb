// Plate view: line segments in millimetres (y up) drawn with WebGL, or on a 2D canvas where WebGL is missing.
// Pan with the left mouse button, zoom with the wheel around the pointer; a click without movement picks a point.
// While the view moves, layers marked `detail` (toolpaths: up to 200 000 segments) are drawn from a coarser copy
// of at most COARSE_SEGMENTS segments; the full drawing follows as soon as the motion stops.
"use strict";
window.ZvView = (function () {
  const COARSE_SEGMENTS = 25000;
  const SETTLE_MS = 150;  // no motion for this long: the motion has stopped

  // The detail layers snapped to a grid of `cell` mm: moves shorter than a cell vanish and moves that snap onto
  // one another are kept once, so a chain stays connected and dense fills thin out. The cell doubles until the
  // copy fits the budget. Returns new layers (the others unchanged), or null when no layer needs it.
  function coarse(layers, box) {
    let detail = 0;
    for (const l of layers) if (l.detail) detail += l.segs.length / 4;
    if (detail <= COARSE_SEGMENTS) return null;
    const span = box ? Math.max(box.maxX - box.minX, box.maxY - box.minY, 1) : 1000;
    let size = 1;
    while (size < detail * 2) size *= 2;
    const table = new Int32Array(size);
    const keys = new Int32Array(detail * 4);  // the snapped ends of each kept move
    const owner = new Int32Array(detail);  // and the layer it belongs to
    for (let cell = span / 4000; ; cell *= 2) {
      table.fill(-1);
      const out = [];
      let kept = 0;
      for (const l of layers) {
        if (!l.detail) { out.push(l); continue; }
        const segs = [];
        const s = l.segs;
        for (let k = 0; k < s.length && kept <= COARSE_SEGMENTS; k += 4) {
          let ax = Math.round(s[k] / cell), ay = Math.round(s[k + 1] / cell);
          let bx = Math.round(s[k + 2] / cell), by = Math.round(s[k + 3] / cell);
          if (ax === bx && ay === by) continue;
          if (ax > bx || (ax === bx && ay > by)) { [ax, bx] = [bx, ax]; [ay, by] = [by, ay]; }
          let h = (Math.imul(ax, 73856093) ^ Math.imul(ay, 19349663) ^ Math.imul(bx, 83492791) ^
            Math.imul(by, 2654435761) ^ Math.imul(out.length, 40503)) & (size - 1);
          let seen = false;
          for (let i = table[h]; i >= 0; h = (h + 1) & (size - 1), i = table[h]) {
            if (keys[i * 4] === ax && keys[i * 4 + 1] === ay && keys[i * 4 + 2] === bx && keys[i * 4 + 3] === by &&
              owner[i] === out.length) { seen = true; break; }
          }
          if (seen) continue;
          table[h] = kept;
          keys[kept * 4] = ax; keys[kept * 4 + 1] = ay; keys[kept * 4 + 2] = bx; keys[kept * 4 + 3] = by;
          owner[kept] = out.length;
          kept++;
          segs.push(ax * cell, ay * cell, bx * cell, by * cell);
        }
        out.push({ color: l.color, segs });
      }
      if (kept <= COARSE_SEGMENTS) return out;
    }
  }
  const VERTEX = "attribute vec2 p; attribute vec4 c; uniform vec2 center; uniform vec2 scale; varying vec4 v;" +
    "void main() { gl_Position = vec4((p - center) * scale, 0.0, 1.0); v = c; }";
  const FRAGMENT = "precision mediump float; varying vec4 v; void main() { gl_FragColor = v; }";

  function compile(gl, type, text) {
    const shader = gl.createShader(type);
    gl.shaderSource(shader, text);
    gl.compileShader(shader);
    if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(shader));
    return shader;
  }

  function glRenderer(canvas) {
    let gl = null;
    // With multisampling: WebKitGTK drawing without a GPU shows nothing of a context without it.
    try { gl = canvas.getContext("webgl", { antialias: true }); } catch (e) { gl = null; }
    if (!gl) return null;
    const program = gl.createProgram();
    gl.attachShader(program, compile(gl, gl.VERTEX_SHADER, VERTEX));
    gl.attachShader(program, compile(gl, gl.FRAGMENT_SHADER, FRAGMENT));
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) return null;
    const position = gl.getAttribLocation(program, "p");
    const colour = gl.getAttribLocation(program, "c");
    const center = gl.getUniformLocation(program, "center");
    const scale = gl.getUniformLocation(program, "scale");
    // The full drawing and its coarse copy (the same buffer when there is none).
    const full = { buffer: gl.createBuffer(), count: 0 }, rough = { buffer: gl.createBuffer(), count: 0 };
    let coarseCopy = false;
    function fill(target, layers) {
      let n = 0;
      for (const l of layers) n += l.segs.length / 2;
      const data = new Float32Array(n * 6);
      let i = 0;
      for (const l of layers) {
        const [r, g, b, a] = l.color;
        for (let k = 0; k < l.segs.length; k += 2) {
          data[i++] = l.segs[k]; data[i++] = l.segs[k + 1];
          data[i++] = r; data[i++] = g; data[i++] = b; data[i++] = a;
        }
      }
      gl.bindBuffer(gl.ARRAY_BUFFER, target.buffer);
      gl.bufferData(gl.ARRAY_BUFFER, data, gl.STATIC_DRAW);
      target.count = n;
    }
    return {
      kind: "webgl",
      upload(layers, box) {
        fill(full, layers);
        const copy = coarse(layers, box);
        coarseCopy = !!copy;
        if (copy) fill(rough, copy);
      },
      draw(cam, w, h, background, moving) {
        const source = moving && coarseCopy ? rough : full;
        gl.viewport(0, 0, w, h);
        gl.clearColor(background[0], background[1], background[2], 1);
        gl.clear(gl.COLOR_BUFFER_BIT);
        if (!source.count) return;
        gl.enable(gl.BLEND);
        gl.blendFunc(gl.SRC_ALPHA, gl.ONE_MINUS_SRC_ALPHA);
        gl.useProgram(program);
        gl.bindBuffer(gl.ARRAY_BUFFER, source.buffer);
        gl.enableVertexAttribArray(position);
        gl.vertexAttribPointer(position, 2, gl.FLOAT, false, 24, 0);
        gl.enableVertexAttribArray(colour);
        gl.vertexAttribPointer(colour, 4, gl.FLOAT, false, 24, 8);
        gl.uniform2f(center, cam.x, cam.y);
        gl.uniform2f(scale, cam.scale * 2 / w, cam.scale * 2 / h);
        gl.drawArrays(gl.LINES, 0, source.count);
      },
    };
  }

  function canvasRenderer(canvas) {
    const ctx = canvas.getContext("2d");
    let layers = [], roughLayers = null;
    const css = (c) => "rgba(" + Math.round(c[0] * 255) + "," + Math.round(c[1] * 255) + "," +
      Math.round(c[2] * 255) + "," + c[3] + ")";
    return {
      kind: "2d",
      upload(l, box) { layers = l; roughLayers = coarse(l, box); },
      draw(cam, w, h, background, moving) {
        ctx.setTransform(1, 0, 0, 1, 0, 0);
        ctx.fillStyle = css([background[0], background[1], background[2], 1]);
        ctx.fillRect(0, 0, w, h);
        ctx.setTransform(cam.scale, 0, 0, -cam.scale, w / 2 - cam.x * cam.scale, h / 2 + cam.y * cam.scale);
        ctx.lineWidth = 1 / cam.scale;
        for (const l of moving && roughLayers ? roughLayers : layers) {
          ctx.strokeStyle = css(l.color);
          ctx.beginPath();
          for (let k = 0; k < l.segs.length; k += 4) {
            ctx.moveTo(l.segs[k], l.segs[k + 1]);
            ctx.lineTo(l.segs[k + 2], l.segs[k + 3]);
          }
          ctx.stroke();
        }
      },
    };
  }

  function create(canvas, background) {
    const renderer = glRenderer(canvas) || canvasRenderer(canvas);
    const cam = { x: 0, y: 0, scale: 1 };
    let bounds = null;
    let pending = false;
    let pick = null;  // callback(x, y) in millimetres for a click
    let drawn = null;  // callback(count of draws, full drawing) after each frame
    let frames = 0;
    // The motion ends when a whole frame passed without a pan or zoom step and SETTLE_MS since the last one:
    // counted in frames, so that slow frames (mouse events come once a frame then) do not end it too early.
    let moving = false, movedSinceCheck = false, checking = false, lastMotion = 0;

    function size() {
      const ratio = window.devicePixelRatio || 1;
      const w = Math.max(1, Math.round(canvas.clientWidth * ratio));
      const h = Math.max(1, Math.round(canvas.clientHeight * ratio));
      if (canvas.width !== w || canvas.height !== h) { canvas.width = w; canvas.height = h; }
      return ratio;
    }
    function draw() {
      pending = false;
      size();
      renderer.draw(cam, canvas.width, canvas.height, background, moving);
      frames++;
      if (drawn) drawn(frames, !moving);
    }
    function redraw() {
      if (!pending) { pending = true; window.requestAnimationFrame(draw); }
    }
    // A pan or zoom step: drawn coarsely until the motion has stopped (or the button is let go).
    function moved() {
      moving = true;
      movedSinceCheck = true;
      lastMotion = performance.now();
      if (!checking) { checking = true; window.requestAnimationFrame(check); }
      redraw();
    }
    function check() {
      if (moving && (movedSinceCheck || performance.now() - lastMotion < SETTLE_MS)) {
        movedSinceCheck = false;
        window.requestAnimationFrame(check);
        return;
      }
      checking = false;
      still();
    }
    function still() {
      if (!moving) return;
      moving = false;
      redraw();
    }
    function fit() {
      if (!bounds) return;
      size();
      const w = bounds.maxX - bounds.minX || 1, h = bounds.maxY - bounds.minY || 1;
      cam.x = (bounds.minX + bounds.maxX) / 2;
      cam.y = (bounds.minY + bounds.maxY) / 2;
      cam.scale = Math.min(canvas.width / w, canvas.height / h) * 0.92;
      redraw();
    }

    // The point under the pointer, in millimetres.
    function world(e) {
      const ratio = window.devicePixelRatio || 1;
      const rect = canvas.getBoundingClientRect();
      const px = (e.clientX - rect.left) * ratio - canvas.width / 2;
      const py = canvas.height / 2 - (e.clientY - rect.top) * ratio;
      return [cam.x + px / cam.scale, cam.y + py / cam.scale];
    }

    let drag = null;
    canvas.addEventListener("mousedown", (e) => {
      if (e.button !== 0) return;
      drag = { x: e.clientX, y: e.clientY, moved: 0 };
      canvas.style.cursor = "grabbing";
    });
    window.addEventListener("mouseup", (e) => {
      const was = drag;
      drag = null;
      canvas.style.cursor = "";
      if (was) still();
      if (was && was.moved < 4 && pick && e.target === canvas) {
        const p = world(e);
        pick(p[0], p[1]);
      }
    });
    window.addEventListener("mousemove", (e) => {
      if (!drag) return;
      drag.moved += Math.abs(e.clientX - drag.x) + Math.abs(e.clientY - drag.y);
      const ratio = window.devicePixelRatio || 1;
      cam.x -= (e.clientX - drag.x) * ratio / cam.scale;
      cam.y += (e.clientY - drag.y) * ratio / cam.scale;
      drag.x = e.clientX;
      drag.y = e.clientY;
      moved();
    });
    canvas.addEventListener("wheel", (e) => {
      e.preventDefault();
      const ratio = window.devicePixelRatio || 1;
      const rect = canvas.getBoundingClientRect();
      const px = (e.clientX - rect.left) * ratio - canvas.width / 2;
      const py = canvas.height / 2 - (e.clientY - rect.top) * ratio;
      const wx = cam.x + px / cam.scale, wy = cam.y + py / cam.scale;
      cam.scale *= Math.exp(-e.deltaY * 0.0015);
      cam.x = wx - px / cam.scale;
      cam.y = wy - py / cam.scale;
      moved();
    }, { passive: false });
    canvas.addEventListener("dblclick", fit);
    window.addEventListener("resize", redraw);
    if (window.ResizeObserver) new ResizeObserver(redraw).observe(canvas);

    return {
      kind: renderer.kind,
      // layers: [{color: [r, g, b, a] in 0..1, segs: [x0, y0, x1, y1, ...], detail: thinned while moving}]
      // Drawn at once, so that the new content is on the canvas when the browser paints next.
      show(layers, box, keepView) {
        renderer.upload(layers, box);
        const first = !bounds;
        bounds = box;
        if (first || !keepView) fit();
        draw();
        // And once more with the next frame: an engine that presents the canvas only after its next layout
        // (WebKitGTK without a GPU) would otherwise keep the empty one.
        redraw();
      },
      fit,
      redraw,
      onPick(callback) { pick = callback; },
      onDraw(callback) { drawn = callback; },
      camera: cam,
    };
  }

  return { create, coarse, COARSE_SEGMENTS };
})();
