// The explorer's parts of the page, over the export's page (page.js) drawn
// from the explorer's server (live.js): the settings (the panel is
// panel.js's), A and B compared on the step shown (their pictures here,
// their figures in the page's), the plots' pass over the whole video (its
// figures the page's plots, strip and worst steps), the export button, the
// bookmarks and the status; and the address, which names the settings
// changed and A's where pinned
// (#step=K&NAME=VALUE...&A=NAME%3DVALUE...). Plain JavaScript, no framework.
(function () {
  "use strict";

  const PLOTS_POLL_MS = 300;
  // A slider's move within this of its last is a drag's (its steps shown
  // as previews); held still this long, it has stopped.
  const MOVING_MS = 50;
  // The pass over the whole video is restarted once the settings have held
  // this long: a drag restarts it once, and its work does not slow the
  // steps asked for while dragging.
  const PLOTS_SETTLE_MS = 250;
  const EXPORT_POLL_MS = 300;
  const COUNTS_POLL_MS = 300;
  const CORNER_RADIUS = 5;  // CSS pixels
  // Thin enough to leave the viewer's own drawing readable beneath.
  const MARK_WIDTH = 1.5;
  // Where each of the explorer's parts (parts.html) goes in the export's page.
  const PLACES = [["step-box-label", "slider", "afterend"], ["step-refusal", "step-box-label", "afterend"],
                  ["actions", "aids", "afterend"], ["status", "actions", "afterend"],
                  ["counting", "status", "afterend"],
                  ["compare", "pictures", "beforebegin"], ["plots-head", "plots", "beforebegin"]];
  // The address's part that holds A's settings, where two are compared.
  const PINNED_PART = "A";

  const $ = (id) => document.getElementById(id);
  const live = window.exploreLive, pages = window.viewerPages;
  // What the page's tests and bench read.
  const page = { info: null, step: 1, settings: {}, pinned: null, shown: null, changedAt: null,
                 lastShownMs: null, movedAt: null, exactAfterMoveMs: null, put: 0, previewsPut: 0,
                 compare: null, plots: null, exported: null, requests: 0, overtaken: 0,
                 errors: [] };
  window.explorePage = page;

  let info = null, view = null, source = null, panel = null;
  let findsLines = false;  // the line viewer: its findings are lines, not corners
  const byName = new Map();  // setting name -> its row of /api/info

  function showStatus(text) {
    if (page.stopped) return;  // that the server stopped is said, and stays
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

  // The settings with each bound that hangs on another brought inside
  // what that one allows: a change of the patch in the panel takes the
  // tolerance along.
  function bounded(settings) {
    const out = Object.assign({}, settings);
    for (const row of info.settings)
      if (row.high_of && row.name in out)
        out[row.name] = Math.min(out[row.name], window.explorePanel.highOf(row, out, valueOf));
    return out;
  }

  // --- The address: #step=K&NAME=VALUE... with the settings changed, and
  // where two are compared &A= with A's, a query of their own.
  function addressOf(step, settings, pinned) {
    const changed = query(changedOf(settings));
    const a = pinned === null ? "" : `&${PINNED_PART}=${encodeURIComponent(query(changedOf(pinned)))}`;
    return `#step=${step}` + (changed ? `&${changed}` : "") + a;
  }
  function address() { return addressOf(page.step, page.settings, page.pinned); }
  // A step as the address or the step box gives it: {step} or {refusal}.
  function readStep(text) {
    if (!/^[0-9]+$/.test(text) || Number(text) < 1)
      return { refusal: `step must be a whole number from 1 to ${info.steps} (got ${text})` };
    if (Number(text) > info.steps) return { refusal: `step ${text} is past the end: ${info.video} has ${info.steps} steps` };
    return { step: Number(text) };
  }
  // The settings of a query's parts, each read as viewer-export reads
  // --set NAME=VALUE; each one refused goes into refusals as [its setting's
  // name, or null for no setting, the words].
  function settingsOf(parts, refusals) {
    const settings = {}, texts = {}, names = [...parts.keys()];
    for (const [name, text] of parts) {
      const row = byName.get(name), times = names.filter((n) => n === name).length;
      if (!row) {
        refusals.push([null, `unknown setting ${name} (the settings are ${info.settings.map((r) => r.name).join(", ")})`]);
      } else if (times > 1) {
        if (!(name in texts)) refusals.push([name, `${name} is given ${times} times`]);
        texts[name] = text;
      } else {
        const given = window.explorePanel.read(row, text, null, valueOf);  // a bound on another: below
        if (given.refusal) refusals.push([name, given.refusal]);
        else [settings[name], texts[name]] = [given.value, text];
      }
    }
    for (const row of info.settings) {
      const given = row.high_of && row.name in settings && window.explorePanel.read(row, texts[row.name], settings, valueOf);
      if (given && given.refusal) refusals.push([row.name, given.refusal]);
    }
    return changedOf(settings);
  }
  // The view the address names: {step, settings, pinned, refusals}.
  function readAddress() {
    const parts = new URLSearchParams(location.hash.replace(/^#/, ""));
    const refusals = [];
    let step = 1, pinned = null;
    const steps = parts.getAll("step");
    if (steps.length > 1) refusals.push(["step", `step is given ${steps.length} times`]);
    const given = steps.length === 1 ? readStep(steps[0]) : { step: 1 };
    if (given.refusal) refusals.push(["step", given.refusal]);
    else step = given.step;
    if (parts.has(PINNED_PART)) pinned = settingsOf(new URLSearchParams(parts.get(PINNED_PART)), refusals);
    parts.delete("step");
    parts.delete(PINNED_PART);
    return { step, settings: settingsOf(parts, refusals), pinned, refusals };
  }
  function writeAddress() {
    if (location.hash !== address()) history.replaceState(null, "", address());  // Back leaves the page
  }
  // Each refusal beside its field (the step box, a setting), those of no
  // field in the status; every other field's cleared.
  function showRefusals(refusals) {
    panel.clearRefusals();
    showStepRefusal("");
    for (const [field, words] of refusals) {
      if (field === "step") showStepRefusal(words);
      else if (field) panel.refuse(field, words);
      else showStatus(words);
    }
  }
  function showStepRefusal(words) {
    $("step-refusal").textContent = words;
    $("step-refusal").hidden = !words;
  }
  // The address as the page reads and writes it: the step, and here the
  // settings and A's too, taken on as the address is read; an address that
  // cannot be read whole is refused, the view kept as it was.
  const pageAddress = {
    write(step) {
      page.step = step;
      writeAddress();
    },
    read() {
      // An address opened again in the tab may carry a token or a code:
      // taken out of it (a token at once) before it is read.
      live.takeToken().catch((error) => showStatus(String(error.message || error)));
      const { step, settings, pinned, refusals } = readAddress();
      showRefusals(refusals);
      if (refusals.length) {
        writeAddress();
        return page.step;
      }
      const same = (a, b) => (a === null ? b === null : b !== null && query(a) === query(changedOf(b)));
      if (!same(settings, page.settings) || !same(pinned, page.pinned)) {
        page.settings = settings;
        showPinned(pinned);
        panel.show();
        changed();
        restartPlots();
      } else if (Math.min(info.steps, step) === page.step) {
        writeAddress();
      }
      return step;
    },
  };

  // --- What the page shows, once the server has answered for it: the
  // step at the current settings (exact, or a preview while a slider
  // moves), and at A's beside it where pinned, their pictures decoded as
  // they came and drawn here at once.
  let described = null;
  function render() {
    if (view === null) return;
    let b = source.answer(page.step, page.settings);
    // A drag shows the latest answer it has while the settings move on.
    if ((!b || b.failed) && moving !== null) b = source.latest(page.step);
    if (!b || b.failed) return;
    const settings = b.asked, run = source.description(settings) || (moving !== null ? described : null);
    if (!run || run.failed) return;
    const a = page.pinned ? source.answer(page.step, page.pinned) : null;
    const compared = page.pinned && a && !a.failed;
    const key = keyOf(page.step, settings) + (b.preview ? "|preview" : "")
      + (compared ? `/${keyOf(page.step, page.pinned)}` : "");
    if (page.shown && page.shown.key === key) return;
    if (run !== described) view.describe(described = run);
    source.showing = b;
    view.refresh(!b.preview);  // a preview's rows are left for the exact step's
    panel.answered(b);
    if (compared) {
      for (const [figure, picture] of comparePairs(a, b)) view.drawPicture(figure.img, picture);
      markDifferences(a, b);
    }
    page.shown = { key, step: b.step, settings: changedOf(settings), counts: b.counts,
                   pinned: compared ? changedOf(page.pinned) : null, preview: b.preview };
    page.put += 1;  // the steps' pictures put up, and of them previews: what the bench counts
    page.previewsPut += b.preview ? 1 : 0;
    const now = performance.now();
    if (query(changedOf(settings)) !== query(changedOf(page.settings))) return;  // a drag's, on its way
    if (page.changedAt !== null) page.lastShownMs = now - page.changedAt;
    page.changedAt = null;
    if (!b.preview && page.movedAt !== null) page.exactAfterMoveMs = now - page.movedAt;
    page.movedAt = b.preview ? page.movedAt : null;
    page.result = b;
    showCounting(b.counting);
  }

  // --- The corner viewer's carried counts, counted ahead by the server
  // from the moment the video is opened: until they reach the end, the page
  // says so (a jump past them counts the pairs before it first), polled.
  let countsTimer = null;
  function showCounting(counting) {
    clearTimeout(countsTimer);
    const counted = !counting || counting.finished;
    page.counting = counting || null;
    $("counting").hidden = counted;
    if (counted) return;
    $("counting").textContent = `Counting the corners each pair carries on: ${counting.counted} of ` +
      `${counting.pairs} pairs (a jump past them counts the pairs before it first)`;
    const key = query(changedOf(page.settings));
    countsTimer = setTimeout(async () => {
      const { status, body } = await asked(`/api/counts?${key}`);
      if (status === 200 && key === query(changedOf(page.settings))) showCounting(body.counting);
    }, COUNTS_POLL_MS);
  }

  // --- Moving and changing: every change sets the wanted state, the
  // address, and asks for what is not known yet.
  function wanted() {
    const keys = [[page.step, page.settings, moving !== null]];
    if (page.pinned) keys.push([page.step, page.pinned, false]);
    return keys;
  }
  function moved(step) {
    page.step = step;
    if (view) changed();
  }
  function changed() {
    page.changedAt = performance.now();
    $("step-box").value = page.step;
    if (moving === null) writeAddress();  // a drag's, once it stops
    source.ask();
    render();
  }
  // A slider dragged by a pointer held on it, or moved again (by its keys)
  // within MOVING_MS of its last move, is moving: its steps are asked as
  // previews, until it has held still that long or is let go, when the exact
  // step is asked, so that a drag never ends on a preview. A first key, a
  // box, asks the exact step at once.
  let moving = null, lastSlid = -Infinity;  // moving: the timer that ends the move
  function setSetting(name, value, slid = false) {
    const now = performance.now();
    clearTimeout(moving);
    moving = slid === "drag" || (slid && now - lastSlid < MOVING_MS) ? setTimeout(settle, MOVING_MS) : null;
    lastSlid = slid ? now : -Infinity;
    if (slid) page.movedAt = now;
    page.settings = changedOf(bounded(Object.assign({}, page.settings, { [name]: value })));
    if (value === byName.get(name).default) delete page.settings[name];
    panel.show();
    changed();
    restartPlots();
  }
  function settle() {
    if (moving === null) return;
    clearTimeout(moving);
    moving = null;
    writeAddress();
    source.ask();
    render();
  }
  function setTotal(steps) {
    info.steps = steps;
    $("step-box").max = steps;
    view.setTotal(steps);
  }

  // --- The settings panel (panel.js), reset all at once here.
  function makeSettings() {
    panel = window.explorePanel.make(info.settings, {
      settings: () => page.settings, valueOf, set: setSetting, released: settle,
    });
    $("settings-list").append(...panel.elements());
    page.sliders = panel.sliders;
    $("reset-all").addEventListener("click", () => {
      page.settings = {};
      panel.clearRefusals();
      panel.show();
      changed();
      restartPlots();
    });
    panel.show();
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
      render();
    });
    $("pin").addEventListener("click", () => pin(Object.assign({}, page.settings)));
    $("unpin").addEventListener("click", () => pin(null));
    $("swap").addEventListener("click", () => {
      const a = page.pinned;
      page.pinned = Object.assign({}, page.settings);
      page.settings = a;
      panel.show();
      changed();
      restartPlots();
    });
  }
  function pin(settings) {
    showPinned(settings);
    changed();
  }
  // A pinned at settings (null: not comparing), the compare shown or not.
  function showPinned(settings) {
    page.pinned = settings;
    page.compare = null;
    $("compare").hidden = settings === null;
    $("unpin").hidden = settings === null;
    page.shown = null;
  }
  function comparePairs(a, b) {
    const name = $("compare-window").value;
    return [[compareFigures.A, a.drawn[name]], [compareFigures.B, b.drawn[name]]];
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
      pages.strokeRings(context, centres, Math.max(CORNER_RADIUS, 1.5 * at.scale), at.scale);  // outside its pixel
    }
    context.stroke();
  }

  // --- The plots' pass over the whole video at the current settings,
  // polled as the server's pass fills it; restarted after the step is
  // asked for, which comes first. The plots, the strip and the worst steps
  // are drawn again at the first answer of the new pass, not at the change:
  // drawing them (a plot a figure) would hold up the step's own answer.
  let plotsTimer = null, plotsKey = null;
  function restartPlots() {
    clearTimeout(plotsTimer);
    plotsKey = query(changedOf(page.settings));
    source.figures = {};
    source.counting = { done: 0, total: info.steps };
    page.figures = source.figures;
    page.plots = { settings: changedOf(page.settings), done: 0, total: info.steps, finished: false };
    // The plots are drawn again when the new pass is first polled, not here:
    // a change's step comes first, and a drag's moves cost no redrawing.
    const key = plotsKey;
    plotsTimer = setTimeout(() => pollPlots(key), PLOTS_SETTLE_MS);
  }
  async function pollPlots(key) {
    let answer;
    try {
      answer = await live.json(`/api/plots?${key}`);
    } catch (error) {
      unreachable();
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
    source.counting = page.plots.finished || body.error ? null : { done: body.done, total: body.total };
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
    const { status, body } = await asked("/api/export", {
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
    const { status, body } = await asked(`/api/export/${id}`);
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

  // --- Bookmarks: the step, the settings and A's, and a note, kept by the
  // server in bookmarks.json under --out; each listed as a link to its view.
  async function bookmark() {
    const kept = { step: page.step, settings: changedOf(page.settings),
                   pinned: page.pinned === null ? null : changedOf(page.pinned), note: $("bookmark-note").value };
    const { status, body } = await asked("/api/bookmarks", {
      method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(kept),
    });
    if (status !== 200) {
      showStatus(body.error || `bookmark: answered ${status}`);
      return;
    }
    $("bookmark-note").value = "";
    listBookmarks(body.bookmarks);
  }
  function listBookmarks(bookmarks) {
    page.bookmarks = bookmarks;
    $("bookmarks-count").textContent = `(${bookmarks.length})`;
    const label = (s) => (Object.keys(s).length ? query(s).replaceAll("&", ", ") : "the defaults");
    $("bookmarks-list").replaceChildren(...bookmarks.map((b) => {
      const item = document.createElement("li");
      const link = document.createElement("a");
      link.href = addressOf(b.step, b.settings, b.pinned);
      link.textContent = `step ${b.step}: ${label(b.settings)}` + (b.pinned ? ` against A: ${label(b.pinned)}` : "");
      item.appendChild(link);
      if (b.note) item.append(` \u2014 ${b.note}`);
      return item;
    }));
  }
  async function showBookmarks() {
    const { status, body } = await asked("/api/bookmarks");
    if (status === 200) listBookmarks(body.bookmarks);
    else showStatus(body.error || `bookmarks: answered ${status}`);
  }

  // --- The server gone: said once, with how to start it again, and the
  // view taken back to what its pictures show, so that the step box, the
  // address and the panel say what is in sight.
  function unreachable() {
    if (!page.stopped) {
      showStatus(`The explorer has stopped: its server does not answer. Start it again with ${info.command} ` +
                 "and open the address it prints.");
      page.stopped = true;
    }
    if (!page.shown || view === null) return;
    const { step, settings } = page.shown;
    if (query(settings) !== query(changedOf(page.settings))) {
      page.settings = Object.assign({}, settings);
      panel.show();
    }
    if (step !== page.step) view.show(step);
    else changed();
  }
  // A request of the explorer's parts; a server that does not answer is
  // unreachable() and {status: 0, body: {}}.
  async function asked(path, options) {
    try {
      return await live.json(path, options);
    } catch (error) {
      unreachable();
      return { status: 0, body: {} };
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
    $("bookmark-note").addEventListener("keydown", (e) => { if (e.key === "Enter") bookmark(); });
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
      // An address refused opens the defaults at the first step (the
      // refusals are said once the page is up).
      const opened = readAddress();
      if (opened.refusals.length === 0) [page.settings, page.pinned] = [opened.settings, opened.pinned];
      run = await answer(`/api/page?${query(page.settings)}`);
    } catch (error) {
      showStatus(String(error.message || error));
      return;
    }
    source = live.source(run, {
      settings: () => page.settings, wanted, moving: () => moving !== null,
      query: (settings) => query(changedOf(settings)), answered: render,
      status: showStatus, total: setTotal, moved, address: pageAddress, unreachable,
    }, page);
    // The step's figures beside A's, where pinned (the page shows both and
    // their difference).
    source.compared = (step) => (page.pinned ? source.figuresAt(step, page.pinned) : null);
    described = run;
    makeSettings();
    const pinned = page.pinned;
    view = pages.start(source);
    if (view === null) return;  // a video of no step
    $("step-box").max = info.steps;
    $("step-box").addEventListener("change", () => {
      const given = readStep($("step-box").value.trim());
      showStepRefusal(given.refusal || "");
      if (!given.refusal) view.show(given.step);
      $("step-box").value = page.step;
    });
    makeCompare();
    showPinned(pinned);
    $("export").addEventListener("click", startExport);
    $("bookmark").addEventListener("click", bookmark);
    changed();
    restartPlots();
    showBookmarks();
  }
  start();
})();
