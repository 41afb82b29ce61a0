// The export's page: one step of the run at a time, all its pictures at
// once, a timeline over every step, plots of the steps' figures, and the
// step's own rows. Plain JavaScript, no framework; it reads run.js (written
// by the export) and the chunks of rows (rows-NNNN.js) as script files, so
// that it works from the file system as from any web server, and fetches
// nothing else. Only the pictures of the step shown and of its neighbours
// are loaded, so a run of 100,000 steps opens as fast as one of ten.
(function () {
  "use strict";

  const run = window.viewerRun;
  const NEIGHBOURS = 2;  // steps kept loaded on each side of the one shown
  const total = run.steps;
  // Steps are shown by their place in the run (1 to total) and named by
  // their number in the whole run, which an export from a later step
  // starts at first.
  const first = run.first || 1;
  const numbered = (place) => first - 1 + place;
  const page = { firstPicturesMs: null, lastStepMs: null, step: 0 };
  window.viewerPage = page;  // what the page's tests read

  const $ = (id) => document.getElementById(id);
  const slider = $("slider"), where = $("where"), playButton = $("play"), rate = $("rate");
  const column = (name) => run.figures[run.columns.indexOf(name)];

  document.title = `${run.viewer}: ${run.video}`;
  $("title").textContent = `${run.viewer} \u2014 ${run.video}`;
  showSettings(run.settings || []);

  if (total === 0) {
    const empty = $("empty");
    empty.hidden = false;
    empty.textContent = "This export holds no step: the video gave none, or none was written whole.";
    $("timeline").hidden = true;
    $("rows").hidden = true;
    return;
  }

  // --- The settings the run was worked with: each changed one in the
  // header, every one in a table opened on demand.
  function showSettings(settings) {
    const cell = (row, text) => {
      const td = document.createElement("td");
      td.textContent = text;
      row.appendChild(td);
    };
    const changed = settings.filter((s) => s.changed);
    $("changed-settings").replaceChildren(...changed.map((s) => {
      const item = document.createElement("span");
      item.className = "changed-setting";
      item.dataset.setting = s.name;
      item.textContent = `${s.name} = ${s.value}`;
      item.title = `${s.help} (default ${s.default})`;
      return item;
    }));
    $("all-settings").querySelector("summary").textContent = changed.length === 0
      ? "Settings: the defaults" : `All ${settings.length} settings`;
    $("settings-table").tBodies[0].replaceChildren(...settings.map((s) => {
      const row = document.createElement("tr");
      row.dataset.setting = s.name;
      row.classList.toggle("changed", s.changed);
      for (const text of [s.name, s.value, s.default, s.range, s.help]) cell(row, String(text));
      return row;
    }));
  }

  // --- The pictures: one <img data-picture="..."> each, fitted to the window
  // or at 1:1, dragged to pan.
  function fileOf(picture, step) {
    return `${picture}-${String(numbered(step)).padStart(4, "0")}.png`;
  }
  const captions = run.captions || [];
  const images = run.pictures.map((picture, i) => {
    const figure = document.createElement("figure");
    const caption = document.createElement("figcaption");
    caption.dataset.caption = picture;
    caption.textContent = captions[i] ? `${picture}: ${captions[i]}` : picture;
    const frame = document.createElement("div");
    frame.className = "frame";
    const img = document.createElement("img");
    img.dataset.picture = picture;
    img.alt = captions[i] || picture;
    frame.appendChild(img);
    figure.append(caption, frame);
    $("pictures").appendChild(figure);
    pan(frame);
    frame.addEventListener("dblclick", () => setActual(!document.body.classList.contains("actual")));
    return img;
  });

  function pan(frame) {
    let start = null;
    frame.addEventListener("pointerdown", (e) => {
      if (!document.body.classList.contains("actual")) return;
      start = { x: e.clientX, y: e.clientY, left: frame.scrollLeft, top: frame.scrollTop };
      frame.setPointerCapture(e.pointerId);
    });
    frame.addEventListener("pointermove", (e) => {
      if (!start) return;
      frame.scrollLeft = start.left - (e.clientX - start.x);
      frame.scrollTop = start.top - (e.clientY - start.y);
    });
    frame.addEventListener("pointerup", () => { start = null; });
  }
  function setActual(actual) {
    document.body.classList.toggle("actual", actual);
    $("actual").checked = actual;
    placeLayers();
  }
  $("actual").addEventListener("change", (e) => setActual(e.target.checked));

  // Pictures of nearby steps, loaded ahead and kept decoded, so that a key
  // shows its step in the next frame.
  const loaded = new Map();  // file -> Image
  function keepNear(step) {
    const wanted = new Set();
    for (let s = Math.max(1, step - NEIGHBOURS); s <= Math.min(total, step + NEIGHBOURS); ++s)
      for (const picture of run.pictures) wanted.add(fileOf(picture, s));
    for (const file of loaded.keys()) if (!wanted.has(file)) loaded.delete(file);
    for (const file of wanted)
      if (!loaded.has(file)) {
        const image = new Image();
        image.decoding = "async";
        image.src = file;
        loaded.set(file, image);
      }
  }

  // --- The step shown, the timeline and the address.
  let keyAt = null;
  function show(step, fromAddress) {
    step = Math.min(total, Math.max(1, Math.round(step) || 1));
    if (step === page.step) return;
    page.step = step;
    const started = keyAt !== null ? keyAt : performance.now();
    keyAt = null;
    let waiting = images.length;
    const done = () => {
      if (--waiting > 0 || page.step !== step) return;
      const ms = performance.now() - started;
      if (page.firstPicturesMs === null) page.firstPicturesMs = performance.now();
      page.lastStepMs = ms;
    };
    for (const img of images) {
      const file = fileOf(img.dataset.picture, step);
      img.onload = done;
      img.onerror = done;
      img.src = file;
      if (img.complete) done();
    }
    if (images.length === 0 && page.firstPicturesMs === null) page.firstPicturesMs = performance.now();
    slider.value = step;
    where.textContent = `step ${numbered(step)} of ${numbered(total)}: ${framesOf(step)}`;
    if (!fromAddress || location.hash !== `#step=${numbered(step)}`)
      history.replaceState(null, "", `#step=${numbered(step)}`);  // replace: Back leaves the page
    keepNear(step);
    drawCursors();
    rowsPage = 0;
    showRows(step);
    drawAids();
  }
  // "frame 5" or "frames 6 and 7", as the status bars write them.
  function framesOf(step) {
    const frames = (run.frames || []).map((name) => column(name)[step - 1].toLocaleString("en-US"));
    return frames.length === 1 ? `frame ${frames[0]}` : `frames ${frames.join(" and ")}`;
  }
  function stepOfAddress() {
    const found = /step=(\d+)/.exec(location.hash);
    return found ? Number(found[1]) - first + 1 : 1;
  }
  slider.max = total;
  slider.addEventListener("input", () => show(Number(slider.value)));
  window.addEventListener("hashchange", () => show(stepOfAddress(), true));

  let timer = null;
  function play(on) {
    clearInterval(timer);
    timer = null;
    if (on) {
      if (page.step >= total) show(1);
      timer = setInterval(() => (page.step >= total ? play(false) : show(page.step + 1)),
                          1000 / Number(rate.value));
    }
    playButton.textContent = on ? "\u23F8" : "\u25B6";
  }
  playButton.addEventListener("click", () => play(timer === null));
  rate.addEventListener("change", () => { if (timer !== null) play(true); });

  document.addEventListener("keydown", (e) => {
    if (e.target instanceof HTMLSelectElement) return;
    const moves = { ArrowLeft: page.step - 1, ArrowRight: page.step + 1, Home: 1, End: total };
    if (e.key in moves) {
      e.preventDefault();
      keyAt = performance.now();
      show(moves[e.key]);
    } else if (e.key === " ") {
      e.preventDefault();
      play(timer === null);
    }
  });

  // --- Plots of the steps' figures, one point a step, each with a cursor at
  // the step shown on a canvas of its own over the plot.
  const charts = [];
  function makePlots() {
    if (typeof Chart === "undefined") {
      const note = document.createElement("p");
      note.textContent = "No plots: Chart.js was not found where the export looked for it.";
      $("plots").appendChild(note);
      return;
    }
    const steps = column("step");
    const colours = ["#1f77b4", "#d62728", "#2ca02c"];
    for (const plot of run.plots) {
      const box = document.createElement("div");
      box.className = "plot";
      const canvas = document.createElement("canvas");
      canvas.dataset.plot = plot.title;
      const cursor = document.createElement("canvas");
      cursor.className = "cursor";
      box.append(canvas, cursor);
      const cell = document.createElement("div");
      cell.appendChild(box);
      $("plots").appendChild(cell);
      const chart = new Chart(canvas, {
        type: "line",
        data: {
          datasets: plot.series.map((name, i) => ({
            label: name,
            data: column(name).map((y, k) => ({ x: steps[k], y })),
            borderColor: colours[i % colours.length],
            borderWidth: 1,
            pointRadius: 0,
            indexAxis: "x",
          })),
        },
        options: {
          animation: false,
          parsing: false,
          normalized: true,
          maintainAspectRatio: false,
          interaction: { mode: "index", intersect: false, axis: "x" },
          scales: {
            x: { type: "linear", min: first, max: Math.max(first + 1, numbered(total)),
                 title: { display: true, text: "step" } },
            y: { title: { display: true, text: plot.counts ? `${plot.counts} in the step` : "" } },
          },
          plugins: {
            title: { display: true, text: plot.title },
            decimation: { enabled: total > 2000, algorithm: "min-max" },
            tooltip: { callbacks: { title: (items) => items.length ? hoverTitle(items[0].parsed.x) : "" } },
          },
          onClick: (e) => show(chart.scales.x.getValueForPixel(e.x)),
          onResize: () => requestAnimationFrame(drawCursors),
        },
      });
      charts.push({ chart, cursor });
      if (plot.note) {
        const note = document.createElement("p");
        note.className = "plot-note";
        note.dataset.note = plot.title;
        note.textContent = plot.note;
        box.after(note);
      }
    }
  }
  // A point's hover: the step and its frames.
  function hoverTitle(number) {
    const place = Math.round(number) - first + 1;
    return place >= 1 && place <= total ? `step ${number}: ${framesOf(place)}` : `step ${number}`;
  }
  function drawCursors() {
    for (const { chart, cursor } of charts) {
      const area = chart.chartArea;
      if (!area) continue;
      const ratio = window.devicePixelRatio || 1;
      cursor.width = chart.width * ratio;
      cursor.height = chart.height * ratio;
      cursor.style.width = `${chart.width}px`;
      cursor.style.height = `${chart.height}px`;
      const context = cursor.getContext("2d");
      context.setTransform(ratio, 0, 0, ratio, 0, 0);
      context.clearRect(0, 0, chart.width, chart.height);
      const x = chart.scales.x.getPixelForValue(numbered(page.step));
      context.strokeStyle = "#ff7f0e";
      context.lineWidth = 2;
      context.beginPath();
      context.moveTo(x, area.top);
      context.lineTo(x, area.bottom);
      context.stroke();
    }
  }

  // --- The step's own rows, read from its chunk when first asked for: the
  // chunk holds each step's first page of rows and what the aids draw of it;
  // a step of more rows than a page has the rest in a file of its own,
  // read when it is paged to or drawn.
  const chunks = new Map();  // chunk number -> [each step's first rows, each step's aids]
  const more = new Map();    // step -> its rows past the first page
  const asked = new Set();   // script files asked for
  let rowsPage = 0;          // the page of the step's rows shown, from 0
  const perPage = run.rows.most;
  const palette = (run.aids && run.aids.palette) || [];
  const colourColumn = palette.length ? run.rows.columns.indexOf("colour") : -1;
  function load(file) {
    if (asked.has(file)) return;
    asked.add(file);
    const script = document.createElement("script");
    script.src = file;
    document.body.appendChild(script);
  }
  const padded = (n) => String(n).padStart(4, "0");
  window.viewerRows = (chunk, rows, aids) => {
    chunks.set(chunk, [rows, aids || []]);
    if (chunkOf(page.step) === chunk) {
      showRows(page.step);
      drawAids();
    }
  };
  window.viewerMoreRows = (step, rows) => {
    more.set(step, rows);
    for (const kept of more.keys())  // a few steps' worth, as the pictures
      if (Math.abs(kept - page.step) > NEIGHBOURS) more.delete(kept);
    if (step === page.step) {
      showRows(step);
      drawAids();
    }
  };
  function chunkOf(step) { return Math.floor((step - 1) / run.rows.chunk) + 1; }
  function countOf(step) { return column(run.rows.count)[step - 1]; }
  // The step's rows from first to end - 1, or null until they are read.
  function rowsOf(step, from, end) {
    const chunk = chunks.get(chunkOf(step));
    if (!chunk) {
      load(`rows-${padded(chunkOf(step))}.js`);
      return null;
    }
    const firstRows = chunk[0][(step - 1) % run.rows.chunk] || [];
    if (end <= perPage || countOf(step) <= perPage) return firstRows.slice(from, end);
    if (!more.has(step)) {
      load(`more-rows-${padded(step)}.js`);
      return null;
    }
    return firstRows.concat(more.get(step)).slice(from, end);
  }
  function aidsOf(step) {
    const chunk = chunks.get(chunkOf(step));
    return chunk ? chunk[1][(step - 1) % run.rows.chunk] : null;
  }
  function showRows(step) {
    const count = countOf(step);
    const pages = Math.max(1, Math.ceil(count / perPage));
    rowsPage = Math.min(rowsPage, pages - 1);
    const from = rowsPage * perPage, end = Math.min(count, from + perPage);
    $("rows-title").textContent = `${run.rows.title} of step ${numbered(step)}` +
      (pages > 1 ? ` (${from + 1}\u2013${end} of ${count})` : ` (${count})`);
    $("rows-pages").hidden = pages <= 1;
    $("rows-previous").disabled = rowsPage === 0;
    $("rows-next").disabled = rowsPage >= pages - 1;
    $("rows-page").textContent = `page ${rowsPage + 1} of ${pages}`;
    const rows = rowsOf(step, from, end);
    const body = $("rows-table").tBodies[0];
    if (rows === null) {
      body.replaceChildren();
      return;
    }
    body.replaceChildren(...rows.map((row) => {
      const tr = document.createElement("tr");
      row.forEach((value, i) => {
        const td = document.createElement("td");
        if (i === colourColumn && palette[value]) {
          // The colour the pair is circled in, beside its number.
          const swatch = document.createElement("span");
          swatch.className = "swatch";
          swatch.style.background = palette[value];
          swatch.title = palette[value];
          td.appendChild(swatch);
        }
        td.append(String(value));
        tr.appendChild(td);
      });
      return tr;
    }));
  }
  function turnRowsPage(by) {
    rowsPage = Math.max(0, rowsPage + by);
    showRows(page.step);
  }
  $("rows-previous").addEventListener("click", () => turnRowsPage(-1));
  $("rows-next").addEventListener("click", () => turnRowsPage(1));
  const head = document.createElement("tr");
  for (const name of run.rows.columns) {
    const th = document.createElement("th");
    th.textContent = name;
    head.appendChild(th);
  }
  $("rows-table").tHead.appendChild(head);

  // --- Aids drawn over the pictures, each on a layer of its own so that the
  // pictures stay exactly what the export wrote; all off at first. Corners
  // are single pixels in the export's pictures and lines may cover a frame:
  // rings make the corners visible, and the lines can be drawn thin, or only
  // the strongest, over the painted picture dimmed.
  const aids = run.aids || { corners: [], lines: "", votes: { picture: "" } };
  const cornerPictures = new Map(aids.corners);  // picture -> frames side by side in it
  const layers = new Map();  // picture -> its img, the layer over it and the layer's canvas
  for (const img of images) {
    const layer = document.createElement("div");
    layer.className = "layer";
    layer.dataset.layer = img.dataset.picture;
    const canvas = document.createElement("canvas");
    layer.appendChild(canvas);
    img.parentElement.appendChild(layer);
    layers.set(img.dataset.picture, { img, layer, canvas });
    img.addEventListener("load", placeLayers);
  }
  const aidBoxes = { corners: $("aid-corners"), lines: $("aid-lines") };
  $("aid-corners-label").hidden = cornerPictures.size === 0;
  $("aid-lines-label").hidden = !aids.lines;
  $("aid-strongest-label").hidden = !aids.lines;
  $("aids").hidden = cornerPictures.size === 0 && !aids.lines;
  for (const box of [aidBoxes.corners, aidBoxes.lines, $("aid-strongest")])
    box.addEventListener("input", drawAids);

  // Where a picture is drawn in its frame: fitted or at 1:1, its top left
  // corner and its scale, in CSS pixels of the frame's content.
  function placeOf(img) {
    const width = img.naturalWidth, height = img.naturalHeight;
    if (!width || !height) return null;
    const scale = Math.min(img.clientWidth / width, img.clientHeight / height);
    return { left: img.offsetLeft + (img.clientWidth - width * scale) / 2,
             top: img.offsetTop + (img.clientHeight - height * scale) / 2, width, height, scale };
  }
  let placed = new Map();  // picture -> the place its layer was put at
  function placeLayers() {
    placed = new Map();
    for (const [picture, { img, layer }] of layers) {
      const at = placeOf(img);
      if (!at) continue;
      placed.set(picture, at);
      Object.assign(layer.style, { left: `${at.left}px`, top: `${at.top}px`,
                                   width: `${at.width * at.scale}px`, height: `${at.height * at.scale}px` });
    }
    drawAxes();
    drawAids();
  }
  new ResizeObserver(placeLayers).observe($("pictures"));

  // A layer's canvas cleared and sized to its picture as shown, in device
  // pixels; returns its context in picture pixels' CSS scale, or null.
  function canvasOf(picture) {
    const at = placed.get(picture), { canvas } = layers.get(picture);
    if (!at) return null;
    const ratio = window.devicePixelRatio || 1;
    canvas.width = Math.round(at.width * at.scale * ratio);
    canvas.height = Math.round(at.height * at.scale * ratio);
    const context = canvas.getContext("2d");
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    return { context, at };
  }
  function drawLayers() {
    const showCorners = aidBoxes.corners.checked, showLines = aidBoxes.lines.checked;
    for (const [picture, { layer, canvas }] of layers) {
      const corners = showCorners && cornerPictures.has(picture);
      const lines = showLines && picture === aids.lines;
      layer.parentElement.classList.toggle("dimmed", lines);
      canvas.hidden = !corners && !lines;
      if (canvas.hidden) continue;
      const drawn = canvasOf(picture);
      if (!drawn) continue;
      if (corners) drawCorners(drawn, cornerPictures.get(picture));
      if (lines) drawLines(drawn);
    }
  }
  const ringRadius = 6;  // CSS pixels: seen at any scale
  function drawCorners({ context, at }, sideBySide) {
    const step = aidsOf(page.step);
    if (!step || !step.corners) return;
    const width = at.width / sideBySide;  // each frame's own width
    context.lineWidth = 1.5;
    step.corners.slice(0, sideBySide).forEach((points, frame) => {
      context.strokeStyle = frame === 0 ? "#00e5ff" : "#ffea00";
      context.beginPath();
      for (let i = 0; i + 1 < points.length; i += 2) {
        const x = (Math.trunc(points[i]) + frame * width + 0.5) * at.scale;
        const y = (Math.trunc(points[i + 1]) + 0.5) * at.scale;
        context.moveTo(x + ringRadius, y);
        context.arc(x, y, ringRadius, 0, 2 * Math.PI);
      }
      context.stroke();
    });
  }
  // The step's lines as the viewer's geometry places them: at angle 0 the
  // column of the distance, else the row value (distance - x cos) / sin
  // counted up from the bottom row.
  function drawLines({ context, at }) {
    const count = countOf(page.step);
    const rows = rowsOf(page.step, 0, count);
    if (rows === null) return;
    const angle = run.rows.columns.indexOf("angle"), distance = run.rows.columns.indexOf("distance");
    const votes = run.rows.columns.indexOf("votes");
    const strongest = Number($("aid-strongest").value) || 0;
    const drawn = strongest > 0 ? [...rows].sort((a, b) => b[votes] - a[votes]).slice(0, strongest) : rows;
    context.strokeStyle = "#ff3b30";
    context.lineWidth = 1;
    context.beginPath();
    const { width, height, scale } = at;
    for (const row of drawn) {
      const theta = row[angle] * aids.radians_per_degree, d = row[distance];
      if (row[angle] === 0) {
        context.moveTo((d + 0.5) * scale, 0);
        context.lineTo((d + 0.5) * scale, height * scale);
        continue;
      }
      const rowAt = (x) => (height - (d - x * Math.cos(theta)) / Math.sin(theta) + 0.5) * scale;
      context.moveTo(0.5 * scale, rowAt(0));
      context.lineTo((width - 0.5) * scale, rowAt(width - 1));
    }
    context.stroke();
  }

  // --- The vote picture's axes, over its edges, and its colour scale beside
  // it: the scale's top is the step's most votes, as the picture's is.
  const votes = aids.votes || { picture: "" };
  const voteLayer = layers.get(votes.picture);
  let angleAxis = null, distanceAxis = null, scale = null;
  if (voteLayer) {
    angleAxis = document.createElement("div");
    angleAxis.className = "axis angle";
    distanceAxis = document.createElement("div");
    distanceAxis.className = "axis distance";
    voteLayer.layer.append(angleAxis, distanceAxis);
    scale = document.createElement("div");
    scale.className = "scale";
    scale.innerHTML = '<span class="scale-title">votes</span><span class="scale-bar"></span>' +
      '<span class="scale-most"></span><span class="scale-middle"></span><span class="scale-none">0</span>' +
      '<span class="scale-drawn"><span class="swatch"></span></span>';
    scale.querySelector(".scale-bar").style.background =
      `linear-gradient(to top, ${votes.colours.join(", ")})`;
    scale.querySelector(".scale-drawn .swatch").style.background = votes.drawn;
    scale.querySelector(".scale-drawn").append(` above ${votes.threshold}: a line`);
    voteLayer.layer.parentElement.after(scale);
    voteLayer.layer.parentElement.parentElement.classList.add("with-scale");
  }
  // Ticks every tickEvery of a size, and at its last value.
  function ticks(size, every) {
    const at = [];
    for (let v = 0; v < size - every / 3; v += every) at.push(v);
    return at.concat([size - 1]);
  }
  function drawAxes() {
    if (!voteLayer || !placed.has(votes.picture)) return;
    const at = placed.get(votes.picture);
    const cell = (value, across) => `${((value + 0.5) * (across ? 1 : votes.rows_per_angle)) * at.scale}px`;
    angleAxis.replaceChildren(...ticks(votes.angles, 15).map((a) => {
      const tick = document.createElement("span");
      tick.className = "tick";
      tick.style.top = cell(a, false);
      tick.textContent = `${a}\u00b0`;
      return tick;
    }));
    distanceAxis.replaceChildren(...ticks(votes.distances, 100).map((d) => {
      const tick = document.createElement("span");
      tick.className = "tick";
      tick.style.left = cell(d, true);
      tick.textContent = String(d);
      return tick;
    }));
    angleAxis.title = `angle in degrees, 0 to ${votes.angles - 1}, down`;
    distanceAxis.title = `distance in pixels, 0 to ${votes.distances - 1}, across`;
  }
  function showScale(step) {
    if (!scale) return;
    const found = aidsOf(step);
    const most = found && typeof found.most === "number" ? found.most : null;
    // The picture's colour is log(1 + votes) over log(1 + most): its middle
    // is the square root of 1 + most, less 1.
    scale.querySelector(".scale-most").textContent = most === null ? "" : String(most);
    scale.querySelector(".scale-middle").textContent =
      most === null || most < 3 ? "" : String(Math.round(Math.sqrt(1 + most) - 1));
  }
  function drawAids() {
    showScale(page.step);
    drawLayers();
  }

  makePlots();
  show(stepOfAddress(), true);
})();
