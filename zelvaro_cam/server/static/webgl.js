// Plate view: line segments in millimetres (y up) drawn with WebGL, or on a 2D canvas where WebGL is missing.
// Pan with the left mouse button, zoom with the wheel around the pointer; a click without movement picks a point.
"use strict";
window.ZvView = (function () {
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
    const buffer = gl.createBuffer();
    let count = 0;
    return {
      kind: "webgl",
      upload(layers) {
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
        gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
        gl.bufferData(gl.ARRAY_BUFFER, data, gl.STATIC_DRAW);
        count = n;
      },
      draw(cam, w, h, background) {
        gl.viewport(0, 0, w, h);
        gl.clearColor(background[0], background[1], background[2], 1);
        gl.clear(gl.COLOR_BUFFER_BIT);
        if (!count) return;
        gl.enable(gl.BLEND);
        gl.blendFunc(gl.SRC_ALPHA, gl.ONE_MINUS_SRC_ALPHA);
        gl.useProgram(program);
        gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
        gl.enableVertexAttribArray(position);
        gl.vertexAttribPointer(position, 2, gl.FLOAT, false, 24, 0);
        gl.enableVertexAttribArray(colour);
        gl.vertexAttribPointer(colour, 4, gl.FLOAT, false, 24, 8);
        gl.uniform2f(center, cam.x, cam.y);
        gl.uniform2f(scale, cam.scale * 2 / w, cam.scale * 2 / h);
        gl.drawArrays(gl.LINES, 0, count);
      },
    };
  }

  function canvasRenderer(canvas) {
    const ctx = canvas.getContext("2d");
    let layers = [];
    const css = (c) => "rgba(" + Math.round(c[0] * 255) + "," + Math.round(c[1] * 255) + "," +
      Math.round(c[2] * 255) + "," + c[3] + ")";
    return {
      kind: "2d",
      upload(l) { layers = l; },
      draw(cam, w, h, background) {
        ctx.setTransform(1, 0, 0, 1, 0, 0);
        ctx.fillStyle = css([background[0], background[1], background[2], 1]);
        ctx.fillRect(0, 0, w, h);
        ctx.setTransform(cam.scale, 0, 0, -cam.scale, w / 2 - cam.x * cam.scale, h / 2 + cam.y * cam.scale);
        ctx.lineWidth = 1 / cam.scale;
        for (const l of layers) {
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
    let drawn = null;  // callback(count of draws) after each frame
    let frames = 0;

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
      renderer.draw(cam, canvas.width, canvas.height, background);
      frames++;
      if (drawn) drawn(frames);
    }
    function redraw() {
      if (!pending) { pending = true; window.requestAnimationFrame(draw); }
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
      redraw();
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
      redraw();
    }, { passive: false });
    canvas.addEventListener("dblclick", fit);
    window.addEventListener("resize", redraw);
    if (window.ResizeObserver) new ResizeObserver(redraw).observe(canvas);

    return {
      kind: renderer.kind,
      // layers: [{color: [r, g, b, a] in 0..1, segs: [x0, y0, x1, y1, ...]}]
      // Drawn at once, so that the new content is on the canvas when the browser paints next.
      show(layers, box, keepView) {
        renderer.upload(layers);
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

  return { create };
})();
