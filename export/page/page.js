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
  const images = run.pictures.map((picture) => {
    const figure = document.createElement("figure");
    const caption = document.createElement("figcaption");
    caption.textContent = picture;
    const frame = document.createElement("div");
    frame.className = "frame";
    const img = document.createElement("img");
    img.dataset.picture = picture;
    img.alt = picture;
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
    where.textContent = `step ${numbered(step)} of ${numbered(total)}`;
    if (!fromAddress || location.hash !== `#step=${numbered(step)}`)
      history.replaceState(null, "", `#step=${numbered(step)}`);  // replace: Back leaves the page
    keepNear(step);
    drawCursors();
    showRows(step);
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
      $("plots").appendChild(box);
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
          scales: { x: { type: "linear", min: first, max: Math.max(first + 1, numbered(total)), title: { display: true, text: "step" } } },
          plugins: {
            title: { display: true, text: plot.title },
            decimation: { enabled: total > 2000, algorithm: "min-max" },
          },
          onClick: (e) => show(chart.scales.x.getValueForPixel(e.x)),
          onResize: () => requestAnimationFrame(drawCursors),
        },
      });
      charts.push({ chart, cursor });
    }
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

  // --- The step's own rows, read from its chunk when first asked for.
  const chunks = new Map();  // chunk number -> array of each step's rows
  const asked = new Set();
  window.viewerRows = (chunk, rows) => {
    chunks.set(chunk, rows);
    if (chunkOf(page.step) === chunk) showRows(page.step);
  };
  function chunkOf(step) { return Math.floor((step - 1) / run.rows.chunk) + 1; }
  function showRows(step) {
    const chunk = chunkOf(step);
    const shown = column(run.rows.count)[step - 1];
    $("rows-title").textContent = `${run.rows.title} of step ${step}` +
      (shown > run.rows.most ? ` (the first ${run.rows.most} of ${shown})` : ` (${shown})`);
    const body = $("rows-table").tBodies[0];
    if (!chunks.has(chunk)) {
      body.replaceChildren();
      if (!asked.has(chunk)) {
        asked.add(chunk);
        const script = document.createElement("script");
        script.src = `rows-${String(chunk).padStart(4, "0")}.js`;
        document.body.appendChild(script);
      }
      return;
    }
    const rows = chunks.get(chunk)[(step - 1) % run.rows.chunk] || [];
    body.replaceChildren(...rows.map((row) => {
      const tr = document.createElement("tr");
      for (const value of row) {
        const td = document.createElement("td");
        td.textContent = value;
        tr.appendChild(td);
      }
      return tr;
    }));
  }
  const head = document.createElement("tr");
  for (const name of run.rows.columns) {
    const th = document.createElement("th");
    th.textContent = name;
    head.appendChild(th);
  }
  $("rows-table").tHead.appendChild(head);

  makePlots();
  show(stepOfAddress(), true);
})();
