// The explorer's page: any step of the video at any settings, asked of the
// server that started it. One step request is in flight at a time; while it
// is, only the latest state wanted is remembered, so dragging a slider never
// queues stale work. Plain JavaScript, no framework.
(function () {
  "use strict";

  const PLOTS_POLL_MS = 300;
  // The pass over the whole video is restarted once the settings have held
  // this long: a drag restarts it once, and its work does not slow the
  // steps asked for while dragging.
  const PLOTS_SETTLE_MS = 250;
  const EXPORT_POLL_MS = 300;
  const KEPT_RESULTS = 4;  // answers kept for A and B and the one before (the server keeps 6)
  const REAL_SLIDER_STEPS = 1000;
  // A whole range wider than this is no use to drag one value at a time:
  // its slider is laid out logarithmically over SCALED_SLIDER_STEPS places,
  // a few percent apart, and the box beside it takes any value.
  const LINEAR_SLIDER_SPAN = 10000;
  const SCALED_SLIDER_STEPS = 1000;
  const PLOTS = {
    pelmar: [["Corners of each frame", ["corners1", "corners2"]], ["Matched pairs", ["matches"]],
             ["Corners carried on", ["carried1", "carried2"]]],
    sudrik: [["Edge pixels", ["edge_pixels"]], ["Lines", ["lines"]]],
  };
  const COLOURS = ["#1f77b4", "#d62728", "#2ca02c"];
  const ONLY_A = "#ff00ff", ONLY_B = "#00e5ff";  // apart from the viewers' own red and green
  const CORNER_RADIUS = 5;
  const MARK_WIDTH = 1.5;

  const $ = (id) => document.getElementById(id);
  // What the page's tests and bench read.
  const page = { info: null, step: 1, settings: {}, pinned: null, shown: null, changedAt: null,
                 lastShownMs: null, compare: null, plots: null, exported: null, requests: 0, overtaken: 0,
                 errors: [] };
  window.explorePage = page;

  let info = null;
  const byName = new Map();  // setting name -> its row of /api/info

  async function getJson(path, options) {
    const response = await fetch(path, Object.assign({ headers: { Accept: "application/json" } }, options));
    const body = await response.json();
    return { status: response.status, body };
  }

  function showStatus(text) {
    $("status").textContent = text;
    if (text) page.errors.push(text);
  }

  // --- Settings as the page keeps them: only those that differ from the
  // defaults, in the table's order.
  function changedOf(settings) {
    const changed = {};
    for (const row of info.settings)
      if (row.name in settings && settings[row.name] !== row.default) changed[row.name] = settings[row.name];
    return changed;
  }
  function valueOf(name, settings) { return name in settings ? settings[name] : byName.get(name).default; }
  function query(settings) {
    return Object.entries(settings).map(([name, value]) => `${encodeURIComponent(name)}=${encodeURIComponent(String(value))}`).join("&");
  }
  function keyOf(step, settings) { return `${step}|${query(changedOf(settings))}`; }

  // Upper bounds that hang on another setting: the corner matcher's
  // tolerance is at most a patch's largest sum of differences.
  const PIXEL_MOST = 255;
  const BOUND_BY = {
    match_tolerance: (settings) => PIXEL_MOST * valueOf("patch_size", settings) ** 2,
  };
  // settings null: the others are not known yet, the table's own bound.
  function highOf(row, settings) {
    return settings !== null && row.name in BOUND_BY ? BOUND_BY[row.name](settings) : row.high;
  }
  // The settings with each bound one brought inside what the others allow.
  function bounded(settings) {
    const out = Object.assign({}, settings);
    for (const name of Object.keys(BOUND_BY))
      if (name in out) out[name] = Math.min(out[name], BOUND_BY[name](out));
    return out;
  }

  // A value read from text (an address, a box) made one the setting takes:
  // its kind, inside its range; null where it cannot be read.
  function fitted(row, text, settings = page.settings) {
    if (row.kind === "flag") return text === "true" ? true : text === "false" ? false : null;
    let value = Number(text);
    if (text === "" || !Number.isFinite(value)) return null;
    if (row.kind !== "real") value = Math.round(value);
    if (row.kind === "choice") return row.choices.includes(value) ? value : null;
    if (row.low_open && value <= row.low) return null;  // no nearest value above an open end
    if (row.low !== null) value = Math.max(row.low, value);
    if (row.high !== null) value = Math.min(highOf(row, settings), value);
    return value;
  }

  // --- The address: #step=K&NAME=VALUE... with the settings changed.
  function address() {
    const changed = query(changedOf(page.settings));
    return `#step=${page.step}` + (changed ? `&${changed}` : "");
  }
  function readAddress() {
    const parts = new URLSearchParams(location.hash.replace(/^#/, ""));
    const step = Number(parts.get("step"));
    const settings = {};
    for (const [name, text] of parts) {
      const row = byName.get(name);
      if (!row) continue;
      const value = fitted(row, text, null);  // bounded below, once all are read
      if (value !== null) settings[name] = value;
    }
    return { step: Number.isFinite(step) && step >= 1 ? Math.round(step) : 1, settings: changedOf(bounded(settings)) };
  }
  function writeAddress() {
    if (location.hash !== address()) history.replaceState(null, "", address());  // Back leaves the page
  }

  // --- Step requests: one in flight; answers kept by key for A and B.
  const results = new Map();  // key -> answer
  let inFlight = false, seq = 0;
  function keep(key, answer) {
    results.delete(key);
    results.set(key, answer);
    while (results.size > KEPT_RESULTS) results.delete(results.keys().next().value);
  }
  function wanted() {
    const keys = [[page.step, page.settings]];
    if (page.pinned) keys.push([page.step, page.pinned]);
    return keys;
  }
  async function pump() {
    if (inFlight) return;
    const next = wanted().find(([step, settings]) => !results.has(keyOf(step, settings)));
    if (!next) return;
    const [step, settings] = next;
    const key = keyOf(step, settings);
    inFlight = true;
    page.requests += 1;
    try {
      const { status, body } = await getJson(`/api/step?step=${step}&seq=${++seq}&` + query(changedOf(settings)));
      if (status === 200) {
        keep(key, body);
        showStatus("");
      } else if (status === 416 && Number.isInteger(body.steps)) {
        // The video ends before the frames it announced: where it ends is known now.
        setTotal(body.steps);
        if (page.step > body.steps) moveTo(body.steps);
      } else if (status === 409) {  // overtaken by another client's request: nothing to show
        page.overtaken += 1;
      } else {
        showStatus(body.error || `step ${step}: answered ${status}`);
        keep(key, { failed: body.error || String(status) });
      }
    } catch (error) {
      showStatus(`step ${step}: ${error}`);
      inFlight = false;
      return;  // the server is gone: asking again would only fail again
    }
    inFlight = false;
    render();
    pump();
  }

  // --- The pictures: one <img data-picture=NAME> each, fitted or at 1:1,
  // dragged to pan.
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
    frame.addEventListener("dblclick", () => setActual(!document.body.classList.contains("actual")));
  }
  function setActual(actual) {
    document.body.classList.toggle("actual", actual);
    $("actual").checked = actual;
  }
  function figure(caption, attribute, value, withCanvas) {
    const box = document.createElement("figure");
    const title = document.createElement("figcaption");
    title.textContent = caption;
    const frame = document.createElement("div");
    frame.className = "frame";
    const img = document.createElement("img");
    img.dataset[attribute] = value;
    img.alt = caption;
    frame.appendChild(img);
    let canvas = null;
    if (withCanvas) {
      canvas = document.createElement("canvas");
      canvas.dataset.marks = value;
      frame.appendChild(canvas);
    }
    box.append(title, frame);
    pan(frame);
    return { box, img, canvas, title };
  }

  let images = [];
  function makePictures() {
    images = info.windows.map((name) => {
      const made = figure(name, "picture", name, false);
      $("pictures").appendChild(made.box);
      return made.img;
    });
  }

  // Sets each image to its picture and calls done once every one is loaded
  // and decoded (or failed), unless a newer call came first.
  let showing = 0;
  function load(pairs, done) {
    const mine = ++showing;
    let waiting = pairs.length;
    const one = () => { if (--waiting === 0 && mine === showing) done(); };
    for (const [img, src] of pairs) {
      if (img.getAttribute("src") === src && img.complete) { one(); continue; }
      img.src = src;
      img.decode().then(one, one);
    }
    if (pairs.length === 0) done();
  }

  function render() {
    const b = results.get(keyOf(page.step, page.settings));
    if (!b || b.failed) return;
    const a = page.pinned ? results.get(keyOf(page.step, page.pinned)) : null;
    const key = keyOf(page.step, page.settings) + (a ? `/${keyOf(page.step, page.pinned)}` : "");
    if (page.shown && page.shown.key === key) return;
    const pairs = images.map((img) => [img, b.pictures[img.dataset.picture]]);
    if (page.pinned && a && !a.failed) pairs.push(...comparePairs(a, b));
    load(pairs, () => {
      if (page.pinned && a && !a.failed) markDifferences(a, b);
      page.shown = { key, step: b.step, settings: changedOf(page.settings), counts: b.counts,
                     pinned: page.pinned && a ? changedOf(page.pinned) : null };
      if (page.changedAt !== null) page.lastShownMs = performance.now() - page.changedAt;
      page.changedAt = null;
      page.result = b;
      $("where").textContent = `step ${b.step} of ${info.steps}: ` +
        Object.entries(b.counts).map(([name, n]) => `${n} ${name.replace("_", " ")}`).join(", ");
    });
  }

  // --- Moving and changing: every change sets the wanted state, the
  // address, and asks for what is not known yet.
  function moveTo(step) {
    step = Math.min(info.steps, Math.max(1, Math.round(step) || 1));
    if (step === page.step) return;
    page.step = step;
    changed();
  }
  function changed() {
    page.changedAt = performance.now();
    $("slider").value = page.step;
    $("step-box").value = page.step;
    writeAddress();
    drawCursors();
    pump();
    render();
  }
  function setSetting(name, value) {
    page.settings = changedOf(bounded(Object.assign({}, page.settings, { [name]: value })));
    if (value === byName.get(name).default) delete page.settings[name];
    showSettings();
    restartPlots();
    changed();
  }
  function setTotal(steps) {
    info.steps = steps;
    $("slider").max = steps;
    $("step-box").max = steps;
  }

  // --- The settings panel: a slider and a box for each number with a range,
  // a box alone where a side is open, a checkbox for a flag, a list for a
  // choice; the default marked, each reset on its own or all at once.
  const controls = new Map();  // name -> {element, inputs, set(value)}
  function makeSettings() {
    for (const row of info.settings) {
      const element = document.createElement("div");
      element.className = "setting";
      element.dataset.setting = row.name;
      element.title = row.help;
      const head = document.createElement("div");
      head.className = "row";
      const name = document.createElement("span");
      name.className = "name";
      name.textContent = row.name;
      const reset = document.createElement("button");
      reset.type = "button";
      reset.className = "reset";
      reset.textContent = "Default";
      reset.title = `Back to ${row.default}`;
      reset.addEventListener("click", () => setSetting(row.name, row.default));
      const mark = document.createElement("span");
      mark.className = "default";
      mark.textContent = `default ${row.default}`;
      head.append(name, mark, reset);
      const line = document.createElement("div");
      line.className = "row";
      const inputs = inputsOf(row);
      line.append(...inputs);
      const range = document.createElement("div");
      range.className = "range";
      range.textContent = row.range;
      const help = document.createElement("div");
      help.className = "help";
      help.textContent = row.help;
      element.append(head, line, range, help);
      $("settings-list").appendChild(element);
      controls.set(row.name, { element, inputs });
    }
    $("reset-all").addEventListener("click", () => {
      page.settings = {};
      showSettings();
      restartPlots();
      changed();
    });
    showSettings();
  }
  function inputsOf(row) {
    const take = (input, read) => input.addEventListener("input", () => {
      const value = read();
      if (value !== null && value !== valueOf(row.name, page.settings)) setSetting(row.name, value);
    });
    if (row.kind === "flag") {
      const box = document.createElement("input");
      box.type = "checkbox";
      take(box, () => box.checked);
      return [box];
    }
    if (row.kind === "choice") {
      const list = document.createElement("select");
      for (const choice of row.choices) {
        const option = document.createElement("option");
        option.value = choice;
        option.textContent = choice === row.default ? `${choice} (default)` : String(choice);
        list.appendChild(option);
      }
      take(list, () => fitted(row, list.value));
      return [list];
    }
    const inputs = [];
    const number = document.createElement("input");
    number.type = "number";
    number.step = row.kind === "whole" ? "1" : "any";
    if (row.low !== null) number.min = row.low;
    if (row.high !== null) number.max = row.high;
    if (row.low !== null && row.high !== null) {
      const slider = document.createElement("input");
      slider.type = "range";
      const scale = sliderScale(row);
      slider.min = scale.min;
      slider.max = scale.max;
      slider.step = scale.step;
      slider.place = scale.place;
      // The default marked on the slider's track.
      const ticks = document.createElement("datalist");
      ticks.id = `default-${row.name}`;
      const tick = document.createElement("option");
      tick.value = scale.place(row.default);
      ticks.appendChild(tick);
      slider.setAttribute("list", ticks.id);
      take(slider, () => fitted(row, String(scale.value(Number(slider.value)))));
      inputs.push(slider, ticks);
    }
    // A box is read when its text is whole: on change, not at each key.
    number.addEventListener("change", () => {
      const value = fitted(row, number.value);
      if (value === null) number.value = valueOf(row.name, page.settings);
      else if (value !== valueOf(row.name, page.settings)) setSetting(row.name, value);
      else number.value = value;
    });
    inputs.push(number);
    return inputs;
  }
  // A slider's places and the values they stand for: the values
  // themselves, or over a huge whole range, low + e^t - 1 for t spread
  // evenly from 0 to ln(high - low + 1), so that small values stay one
  // apart and the largest are reached too.
  function sliderScale(row) {
    const span = row.high - row.low;
    if (row.kind !== "whole" || span <= LINEAR_SLIDER_SPAN) {
      const step = row.kind === "whole" ? 1 : span / REAL_SLIDER_STEPS;
      // An open low end is not a value: the slider starts one place above it.
      const min = row.low_open ? row.low + step : row.low;
      return { min, max: row.high, step: String(step), value: (place) => place, place: (value) => value };
    }
    const top = Math.log1p(span);
    return {
      min: 0, max: SCALED_SLIDER_STEPS, step: "1",
      value: (place) => Math.min(row.high, row.low + Math.round(Math.expm1(place / SCALED_SLIDER_STEPS * top))),
      place: (value) => Math.round(Math.log1p(Math.max(0, value - row.low)) / top * SCALED_SLIDER_STEPS),
    };
  }
  function showSettings() {
    for (const row of info.settings) {
      const { element, inputs } = controls.get(row.name);
      const value = valueOf(row.name, page.settings);
      element.classList.toggle("changed", row.name in page.settings);
      for (const input of inputs) {
        if (input.type === "checkbox") input.checked = value;
        else if (input.tagName !== "DATALIST" && document.activeElement !== input)
          input.value = input.place ? input.place(value) : value;
      }
    }
  }

  // --- Compare: A (pinned) and B (the current) on the same step, what is
  // found in one only marked over its picture and counted.
  const compareFigures = {};
  function makeCompare() {
    for (const side of ["A", "B"]) {
      compareFigures[side] = figure(side, "compare", side, true);
      $("compare-pictures").appendChild(compareFigures[side].box);
    }
    for (const name of info.windows) {
      const option = document.createElement("option");
      option.value = name;
      option.textContent = name;
      $("compare-window").appendChild(option);
    }
    $("compare-window").addEventListener("change", () => { page.shown = null; render(); });
    $("pin").addEventListener("click", () => pin(Object.assign({}, page.settings)));
    $("unpin").addEventListener("click", () => pin(null));
    $("swap").addEventListener("click", () => {
      const a = page.pinned;
      page.pinned = Object.assign({}, page.settings);
      page.settings = a;
      showSettings();
      restartPlots();
      changed();
    });
  }
  function pin(settings) {
    page.pinned = settings;
    page.compare = null;
    $("compare").hidden = settings === null;
    $("unpin").hidden = settings === null;
    page.shown = null;
    changed();
  }
  function comparePairs(a, b) {
    const name = $("compare-window").value;
    return [[compareFigures.A.img, a.pictures[name]], [compareFigures.B.img, b.pictures[name]]];
  }

  // What a step found, as marks: the lines (distance, angle) or the corners
  // of each frame, each with a key to match it by.
  function findings(answer) {
    if (info.viewer === "sudrik")
      return answer.lines.map(([distance, angle]) => ({ key: `${distance},${angle}`, distance, angle }));
    const corners = (list, frame) => list.map(([x, y]) => ({ key: `${frame}:${x},${y}`, frame, x, y }));
    return corners(answer.corners1, 1).concat(corners(answer.corners2, 2));
  }
  function difference(a, b) {
    const inB = new Set(findings(b).map((f) => f.key));
    const inA = new Set(findings(a).map((f) => f.key));
    return { onlyA: findings(a).filter((f) => !inB.has(f.key)), onlyB: findings(b).filter((f) => !inA.has(f.key)),
             both: findings(a).filter((f) => inB.has(f.key)).length };
  }
  function markDifferences(a, b) {
    const name = $("compare-window").value;
    const { onlyA, onlyB, both } = difference(a, b);
    draw(compareFigures.A, name, onlyA, ONLY_A);
    draw(compareFigures.B, name, onlyB, ONLY_B);
    const label = (s) => Object.keys(s).length ? query(s).replaceAll("&", ", ") : "the defaults";
    $("compare-counts").innerHTML = "";
    const count = (cls, text) => {
      const span = document.createElement("span");
      span.className = cls;
      span.textContent = text;
      $("compare-counts").append(span, " ");
    };
    const what = info.viewer === "sudrik" ? "lines" : "corners";
    count("only-a", `${onlyA.length} ${what} only in A`);
    count("only-b", `${onlyB.length} only in B`);
    count("both", `${both} in both`);
    compareFigures.A.title.textContent = `A (${label(changedOf(page.pinned))}): ${name}`;
    compareFigures.B.title.textContent = `B (${label(changedOf(page.settings))}): ${name}`;
    page.compare = { window: name, onlyA: onlyA.map((f) => f.key), onlyB: onlyB.map((f) => f.key), both,
                     a: changedOf(page.pinned), b: changedOf(page.settings) };
  }
  function draw({ img, canvas }, name, marks, colour) {
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const context = canvas.getContext("2d");
    context.clearRect(0, 0, canvas.width, canvas.height);
    context.strokeStyle = colour;
    // Thin enough to leave the viewer's own drawing readable beneath.
    context.lineWidth = MARK_WIDTH;
    for (const mark of marks) {
      context.beginPath();
      if ("distance" in mark) lineMark(context, name, mark, canvas.width, canvas.height);
      else cornerMark(context, name, mark, canvas.width);
      context.stroke();
    }
  }
  // A line x cos a + y sin a = +-distance across the picture; on the vote
  // map, the cell that voted for it (angle rows, distance columns).
  function lineMark(context, name, { distance, angle }, width, height) {
    if (name === "votes") {
      context.arc(distance + 0.5, angle + 0.5, CORNER_RADIUS, 0, 2 * Math.PI);
      return;
    }
    const radians = angle * Math.PI / 180, c = Math.cos(radians), s = Math.sin(radians);
    const far = width + height;
    for (const d of distance === 0 ? [0] : [distance, -distance]) {
      const x0 = d * c, y0 = d * s;
      context.moveTo(x0 - far * s, y0 + far * c);
      context.lineTo(x0 + far * s, y0 - far * c);
    }
  }
  // A corner on the pictures of its frame: the first frame's own, or its half
  // of the pair side by side.
  function cornerMark(context, name, { frame, x, y }, width) {
    if (name === "video4") x += frame === 2 ? width / 2 : 0;
    else if (frame === 2) return;
    context.moveTo(x + CORNER_RADIUS, y);
    context.arc(x, y, CORNER_RADIUS, 0, 2 * Math.PI);
  }

  // --- Plots over the whole video at the current settings, polled as the
  // server's pass fills them; a click goes to that step.
  const plots = [];
  let plotsTimer = null, plotsKey = null, figures = null;
  function makePlots() {
    for (const [title, series] of PLOTS[info.viewer]) {
      const canvas = document.createElement("canvas");
      canvas.className = "plot";
      canvas.dataset.plot = title;
      canvas.addEventListener("click", (e) => {
        if (!figures || figures.step.length === 0) return;
        const box = canvas.getBoundingClientRect();
        moveTo(1 + (e.clientX - box.left - margin()) / (box.width - 2 * margin()) * (info.steps - 1));
      });
      $("plots").appendChild(canvas);
      plots.push({ title, series, canvas });
    }
    window.addEventListener("resize", drawPlots);
  }
  const margin = () => 30;
  function restartPlots() {
    clearTimeout(plotsTimer);
    plotsKey = query(changedOf(page.settings));
    figures = null;
    page.plots = { settings: changedOf(page.settings), done: 0, total: info.steps, finished: false };
    drawPlots();
    const key = plotsKey;
    plotsTimer = setTimeout(() => pollPlots(key), PLOTS_SETTLE_MS);
  }
  async function pollPlots(key) {
    let answer;
    try {
      answer = await getJson(`/api/plots?${key}`);
    } catch (error) {
      showStatus(`plots: ${error}`);
      return;
    }
    if (key !== plotsKey) return;  // the settings changed meanwhile
    const { status, body } = answer;
    if (status !== 200) {
      showStatus(body.error || `plots: answered ${status}`);
      return;
    }
    figures = body.figures;
    page.figures = figures;
    page.plots = { settings: changedOf(page.settings), done: body.done, total: body.total,
                   finished: Boolean(body.finished || body.done >= body.total), error: body.error || null };
    $("plots-progress").max = Math.max(1, body.total);
    $("plots-progress").value = body.done;
    $("plots-where").textContent = body.error ? body.error : `${body.done} of ${body.total} steps`;
    drawPlots();
    if (!page.plots.finished && !body.error) plotsTimer = setTimeout(() => pollPlots(key), PLOTS_POLL_MS);
  }
  function drawPlots() {
    for (const plot of plots) drawPlot(plot);
  }
  function drawPlot({ title, series, canvas }) {
    const ratio = window.devicePixelRatio || 1;
    const width = canvas.clientWidth, height = canvas.clientHeight;
    canvas.width = width * ratio;
    canvas.height = height * ratio;
    const context = canvas.getContext("2d");
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    context.clearRect(0, 0, width, height);
    const m = margin(), top = 18, bottom = height - 14;
    context.fillStyle = getComputedStyle(document.body).color;
    context.font = "12px system-ui, sans-serif";
    context.fillText(`${title} (${series.join(", ")})`, m, 12);
    if (!figures || !figures.step.length) return;
    const steps = figures.step;
    const most = Math.max(1, ...series.flatMap((name) => figures[name] || []));
    context.fillText(String(most), 0, top + 10);
    context.fillText("0", 0, bottom);
    const x = (step) => m + (step - 1) / Math.max(1, info.steps - 1) * (width - 2 * m);
    const y = (v) => bottom - v / most * (bottom - top);
    series.forEach((name, i) => {
      const values = figures[name] || [];
      context.strokeStyle = COLOURS[i % COLOURS.length];
      context.lineWidth = 1;
      context.beginPath();
      values.forEach((v, k) => (k ? context.lineTo(x(steps[k]), y(v)) : context.moveTo(x(steps[k]), y(v))));
      context.stroke();
    });
    context.strokeStyle = "#ff7f0e";
    context.lineWidth = 2;
    context.beginPath();
    context.moveTo(x(page.step), top);
    context.lineTo(x(page.step), bottom);
    context.stroke();
  }
  function drawCursors() { drawPlots(); }

  // --- Export: the current settings' export written by the server, its
  // progress, then a link to its page.
  async function startExport() {
    const settings = changedOf(page.settings);
    $("export").disabled = true;
    $("export-link").hidden = true;
    const { status, body } = await getJson("/api/export", {
      method: "POST", headers: { "Content-Type": "application/json", Accept: "application/json" },
      body: JSON.stringify({ settings }),
    });
    if (status !== 200) {
      showStatus(body.error || `export: answered ${status}`);
      $("export").disabled = false;
      return;
    }
    $("export-progress").hidden = false;
    pollExport(body.id, settings);
  }
  async function pollExport(id, settings) {
    const { status, body } = await getJson(`/api/export/${id}`);
    if (status !== 200) {
      showStatus(body.error || `export: answered ${status}`);
      $("export").disabled = false;
      return;
    }
    $("export-progress").max = Math.max(1, body.total);
    $("export-progress").value = body.done;
    if (body.state === "running") {
      setTimeout(() => pollExport(id, settings), EXPORT_POLL_MS);
      return;
    }
    $("export-progress").hidden = true;
    $("export").disabled = false;
    page.exported = { id, state: body.state, folder: body.folder, page: body.page, settings };
    if (body.state === "done") {
      const link = $("export-link");
      link.href = body.page;
      link.textContent = `Exported: ${body.folder}`;
      link.hidden = false;
    } else {
      showStatus(`export ${body.state}: ${body.error || ""}`);
    }
  }

  // --- Start: the server's info, then the view the address names.
  function applyAddress() {
    const { step, settings } = readAddress();
    const plotsChanged = query(settings) !== query(changedOf(page.settings));
    page.step = Math.min(info.steps, step);
    page.settings = settings;
    showSettings();
    if (plotsChanged || !page.plots) restartPlots();
    changed();
  }
  async function start() {
    const { status, body } = await getJson("/api/info");
    if (status !== 200) {
      showStatus(body.error || `info: answered ${status}`);
      return;
    }
    info = body;
    page.info = info;
    for (const row of info.settings) byName.set(row.name, row);
    document.title = `${info.viewer}: ${info.video}`;
    $("title").textContent = `${info.viewer} \u2014 ${info.video}`;
    setTotal(info.steps);
    makePictures();
    makeSettings();
    makeCompare();
    makePlots();
    $("slider").addEventListener("input", () => moveTo(Number($("slider").value)));
    $("step-box").addEventListener("change", () => {
      const step = Number($("step-box").value);
      if (Number.isFinite(step)) moveTo(step);
      $("step-box").value = page.step;
    });
    $("actual").addEventListener("change", (e) => setActual(e.target.checked));
    $("export").addEventListener("click", startExport);
    window.addEventListener("hashchange", () => { if (location.hash !== address()) applyAddress(); });
    document.addEventListener("keydown", (e) => {
      if (e.target instanceof HTMLInputElement || e.target instanceof HTMLSelectElement) return;
      const moves = { ArrowLeft: page.step - 1, ArrowRight: page.step + 1, Home: 1, End: info.steps };
      if (!(e.key in moves)) return;
      e.preventDefault();
      moveTo(moves[e.key]);
    });
    applyAddress();
  }
  start();
})();
