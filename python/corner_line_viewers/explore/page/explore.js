// The explorer's parts of the page, over the export's page (page.js) drawn
// from the explorer's server (live.js): the settings panel, A and B
// compared on the step shown, the plots' pass over the whole video, the
// export button and the status; and the address, which names the settings
// changed (#step=K&NAME=VALUE...). Plain JavaScript, no framework.
(function () {
  "use strict";

  const PLOTS_POLL_MS = 300;
  // The pass over the whole video is restarted once the settings have held
  // this long: a drag restarts it once, and its work does not slow the
  // steps asked for while dragging.
  const PLOTS_SETTLE_MS = 250;
  const EXPORT_POLL_MS = 300;
  const REAL_SLIDER_STEPS = 1000;
  // A whole range wider than this is no use to drag one value at a time:
  // its slider is laid out logarithmically over SCALED_SLIDER_STEPS places,
  // a few percent apart, and the box beside it takes any value.
  const LINEAR_SLIDER_SPAN = 10000;
  const SCALED_SLIDER_STEPS = 1000;
  const CORNER_RADIUS = 5;  // CSS pixels
  // Thin enough to leave the viewer's own drawing readable beneath.
  const MARK_WIDTH = 1.5;
  // Where each of the explorer's parts (parts.html) goes in the export's page.
  const PLACES = [["step-box-label", "slider", "afterend"], ["actions", "aids", "afterend"],
                  ["status", "actions", "afterend"], ["compare", "pictures", "beforebegin"],
                  ["plots-head", "plots", "beforebegin"]];

  const $ = (id) => document.getElementById(id);
  const live = window.exploreLive, pages = window.viewerPages;
  // What the page's tests and bench read.
  const page = { info: null, step: 1, settings: {}, pinned: null, shown: null, changedAt: null,
                 lastShownMs: null, compare: null, plots: null, exported: null, requests: 0, overtaken: 0,
                 errors: [] };
  window.explorePage = page;

  let info = null, view = null, source = null;
  let findsLines = false;  // the line viewer: its findings are lines, not corners
  const byName = new Map();  // setting name -> its row of /api/info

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

  // An upper bound that hangs on another setting (the server's high_of:
  // the bound for each of that one's values); settings null: the others
  // are not known yet, the table's own bound.
  function highOf(row, settings) {
    if (settings === null || !row.high_of) return row.high;
    const high = row.high_of.highs[String(valueOf(row.high_of.setting, settings))];
    return high === undefined ? row.high : high;
  }
  // The settings with each bound one brought inside what the others allow.
  function bounded(settings) {
    const out = Object.assign({}, settings);
    for (const row of info.settings)
      if (row.high_of && row.name in out) out[row.name] = Math.min(out[row.name], highOf(row, out));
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
  // The address as the page reads and writes it: the step, and here the
  // settings too, taken on as the address is read.
  const pageAddress = {
    write(step) {
      page.step = step;
      writeAddress();
    },
    read() {
      const { step, settings } = readAddress();
      if (query(settings) !== query(changedOf(page.settings))) {
        page.settings = settings;
        showPanel();
        changed();
        restartPlots();
      } else if (Math.min(info.steps, step) === page.step) {
        writeAddress();
      }
      return step;
    },
  };

  // --- What the page shows, once the server has answered for it: the
  // step at the current settings, and at A's beside it where pinned, with
  // their pictures loaded and decoded.
  let showing = null, described = null;
  function render() {
    if (view === null) return;
    const b = source.answer(page.step, page.settings), run = source.description(page.settings);
    if (!b || b.failed || !run || run.failed) return;
    const a = page.pinned ? source.answer(page.step, page.pinned) : null;
    const compared = page.pinned && a && !a.failed;
    const key = keyOf(page.step, page.settings) + (compared ? `/${keyOf(page.step, page.pinned)}` : "");
    if (page.shown && page.shown.key === key || showing && showing.key === key) return;
    const mine = showing = { key };
    if (run !== described) view.describe(described = run);
    view.refresh();
    const pairs = compared ? comparePairs(a, b) : [];
    for (const [img, src] of pairs) if (img.getAttribute("src") !== src) img.src = src;
    const images = [...document.querySelectorAll("img[data-picture]")].concat(pairs.map(([img]) => img));
    Promise.all(images.map((img) => img.decode().catch(() => {}))).then(() => {
      if (mine !== showing) return;
      if (compared) markDifferences(a, b);
      page.shown = { key, step: b.step, settings: changedOf(page.settings), counts: b.counts,
                     pinned: compared ? changedOf(page.pinned) : null };
      if (page.changedAt !== null) page.lastShownMs = performance.now() - page.changedAt;
      page.changedAt = null;
      page.result = b;
    });
  }

  // --- Moving and changing: every change sets the wanted state, the
  // address, and asks for what is not known yet.
  function wanted() {
    const keys = [[page.step, page.settings]];
    if (page.pinned) keys.push([page.step, page.pinned]);
    return keys;
  }
  function moved(step) {
    page.step = step;
    if (view) changed();
  }
  function changed() {
    page.changedAt = performance.now();
    $("step-box").value = page.step;
    writeAddress();
    source.ask();
    render();
  }
  function setSetting(name, value) {
    page.settings = changedOf(bounded(Object.assign({}, page.settings, { [name]: value })));
    if (value === byName.get(name).default) delete page.settings[name];
    showPanel();
    changed();
    restartPlots();
  }
  function setTotal(steps) {
    info.steps = steps;
    $("step-box").max = steps;
    view.setTotal(steps);
  }

  // --- The settings panel: a slider and a box for each number with a range,
  // a box alone where a side is open, a checkbox for a flag, a list for a
  // choice; the default marked, each reset on its own or all at once.
  const controls = new Map();  // name -> {element, inputs}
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
      showPanel();
      changed();
      restartPlots();
    });
    showPanel();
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
  function showPanel() {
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
      const made = view.figure("compare", side);
      made.img.alt = side;
      made.title.textContent = side;
      made.canvas.dataset.marks = side;
      made.paint = paintMarks;
      compareFigures[side] = made;
      $("compare-pictures").appendChild(made.box);
    }
    new ResizeObserver(view.placeLayers).observe($("compare-pictures"));
    for (const name of info.windows) {
      const option = document.createElement("option");
      option.value = name;
      option.textContent = name;
      $("compare-window").appendChild(option);
    }
    $("compare-window").addEventListener("change", () => {
      page.shown = null;
      showing = null;
      render();
    });
    $("pin").addEventListener("click", () => pin(Object.assign({}, page.settings)));
    $("unpin").addEventListener("click", () => pin(null));
    $("swap").addEventListener("click", () => {
      const a = page.pinned;
      page.pinned = Object.assign({}, page.settings);
      page.settings = a;
      showPanel();
      changed();
      restartPlots();
    });
  }
  function pin(settings) {
    page.pinned = settings;
    page.compare = null;
    $("compare").hidden = settings === null;
    $("unpin").hidden = settings === null;
    page.shown = null;
    showing = null;
    changed();
  }
  function comparePairs(a, b) {
    const name = $("compare-window").value;
    return [[compareFigures.A.img, a.urls[name]], [compareFigures.B.img, b.urls[name]]];
  }

  // What a step found, as marks: the lines (distance, angle) or the corners
  // of each frame (1 and 2), each with a key to match it by.
  function findings(answer) {
    if (findsLines)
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
    const colour = (side) => getComputedStyle($("compare")).getPropertyValue(`--only-${side}`).trim();
    compareFigures.A.marks = { name, found: onlyA, colour: colour("a") };
    compareFigures.B.marks = { name, found: onlyB, colour: colour("b") };
    view.placeLayers();
    const label = (s) => Object.keys(s).length ? query(s).replaceAll("&", ", ") : "the defaults";
    $("compare-counts").innerHTML = "";
    const count = (cls, text) => {
      const span = document.createElement("span");
      span.className = cls;
      span.textContent = text;
      $("compare-counts").append(span, " ");
    };
    const what = info.finds;
    count("only-a", `${onlyA.length} ${what} only in A`);
    count("only-b", `${onlyB.length} only in B`);
    count("both", `${both} in both`);
    compareFigures.A.title.textContent = `A (${label(changedOf(page.pinned))}): ${name}`;
    compareFigures.B.title.textContent = `B (${label(changedOf(page.settings))}): ${name}`;
    page.compare = { window: name, onlyA: onlyA.map((f) => f.key), onlyB: onlyB.map((f) => f.key), both,
                     a: changedOf(page.pinned), b: changedOf(page.settings) };
  }
  // A side's marks on its layer, where the viewer drew what they mark: a
  // line where the line viewer paints it, a frame just around its vote
  // cell on the vote map, a ring about a corner in its frame's picture.
  function paintMarks(f) {
    const drawn = f.marks ? view.canvasOf(f) : null;
    if (!drawn) return;
    const { context, at } = drawn, { aids } = described;
    context.strokeStyle = f.marks.colour;
    context.lineWidth = MARK_WIDTH;
    context.beginPath();
    const found = f.marks.found, name = f.marks.name;
    if (findsLines && name === aids.votes.picture) {
      // One CSS pixel wide, on the pixels just around the cell: the cell
      // itself stays in sight.
      context.lineWidth = 1;
      for (const { distance, angle } of found) {
        const cell = pages.voteCell(angle, distance, aids.votes);
        context.rect((cell.x - 0.5) * at.scale, (cell.y - 0.5) * at.scale, (cell.width + 1) * at.scale,
                     (cell.height + 1) * at.scale);
      }
    } else if (findsLines) {
      pages.strokeLines(context, found.map(({ distance, angle }) =>
        pages.paintedLine(distance, angle, at.width, at.height, aids.radians_per_degree)), at.scale);
    } else {
      // A picture of no corners of its own shows the first frame's.
      const sideBySide = new Map(aids.corners).get(name) || 1;
      const centres = found.filter(({ frame }) => frame <= sideBySide)
        .map(({ x, y, frame }) => pages.cornerAt(x, y, frame - 1, at.width / sideBySide));
      pages.strokeRings(context, centres, CORNER_RADIUS, at.scale);
    }
    context.stroke();
  }

  // --- The plots' pass over the whole video at the current settings,
  // polled as the server's pass fills it; restarted after the step is
  // asked for, which comes first.
  let plotsTimer = null, plotsKey = null;
  function restartPlots() {
    clearTimeout(plotsTimer);
    plotsKey = query(changedOf(page.settings));
    source.figures = {};
    page.figures = source.figures;
    page.plots = { settings: changedOf(page.settings), done: 0, total: info.steps, finished: false };
    view.replot();
    const key = plotsKey;
    plotsTimer = setTimeout(() => pollPlots(key), PLOTS_SETTLE_MS);
  }
  async function pollPlots(key) {
    let answer;
    try {
      answer = await live.json(`/api/plots?${key}`);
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
    source.figures = body.figures;
    page.figures = source.figures;
    page.plots = { settings: changedOf(page.settings), done: body.done, total: body.total,
                   finished: Boolean(body.finished || body.done >= body.total), error: body.error || null };
    $("plots-progress").max = Math.max(1, body.total);
    $("plots-progress").value = body.done;
    $("plots-where").textContent = body.error ? body.error : `${body.done} of ${body.total} steps`;
    view.replot();
    if (!page.plots.finished && !body.error) plotsTimer = setTimeout(() => pollPlots(key), PLOTS_POLL_MS);
  }

  // --- Export: the current settings' export written by the server, its
  // progress, then a link to its page.
  async function startExport() {
    const settings = changedOf(page.settings);
    $("export").disabled = true;
    $("export-link").hidden = true;
    const { status, body } = await live.json("/api/export", {
      method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ settings }),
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
    const { status, body } = await live.json(`/api/export/${id}`);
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

  // --- Start: the token, the server's info and the page's description at
  // the settings the address names, then the page from the live source.
  function placeParts() {
    for (const [id, anchor, where] of PLACES) $(anchor).insertAdjacentElement(where, $(id));
    document.querySelector("main").before($("settings-panel"));
    $("explore-parts").remove();
    document.body.classList.add("live");
    // The panel's and the step box's keys are their own, not the page's.
    for (const id of ["settings-panel", "step-box"]) $(id).addEventListener("keydown", (e) => e.stopPropagation());
  }
  async function answer(path) {
    const { status, body } = await live.json(path);
    if (status !== 200) throw new Error(body.error || `${path}: answered ${status}`);
    return body;
  }
  async function start() {
    placeParts();
    let run;
    try {
      await live.takeToken();
      info = await answer("/api/info");
      page.info = info;
      findsLines = info.finds === "lines";
      for (const row of info.settings) byName.set(row.name, row);
      const opened = readAddress();
      page.settings = opened.settings;
      run = await answer(`/api/page?${query(page.settings)}`);
    } catch (error) {
      showStatus(String(error.message || error));
      return;
    }
    source = live.source(run, {
      settings: () => page.settings, wanted, query: (settings) => query(changedOf(settings)), answered: render,
      status: showStatus, total: setTotal, moved, address: pageAddress,
    }, page);
    described = run;
    view = pages.start(source);
    if (view === null) return;  // a video of no step
    $("step-box").max = info.steps;
    $("step-box").addEventListener("change", () => {
      const step = Number($("step-box").value);
      if (Number.isFinite(step)) view.show(step);
      $("step-box").value = page.step;
    });
    makeSettings();
    makeCompare();
    $("export").addEventListener("click", startExport);
    changed();
    restartPlots();
  }
  start();
})();
