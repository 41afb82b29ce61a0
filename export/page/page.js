// The page of a run, one step at a time: all its pictures at once, a
// timeline over every step, plots of the steps' figures, and the step's own
// rows, drawn from a source that gives each step in one shape. The export's
// source is its files: run.js (written by the export) and the chunks of
// rows (rows-NNNN.js), read as script files, so that the page works from the
// file system as from any web server, and fetches nothing else; only the
// pictures of the step shown and of its neighbours are loaded, so a run of
// 100,000 steps opens as fast as one of ten. The explorer's source is its
// server (its live.js), which hands window.viewerPages.start its own.
// Plain JavaScript, no framework.
(function () {
  "use strict";

  const NEIGHBOURS = 2;  // steps kept loaded on each side of the one shown
  // The strip's colours, from a figure's least value to its most (viridis),
  // and a step where the figure is empty.
  const STRIP_COLOURS = ["#440154", "#3b528b", "#21918c", "#5ec962", "#fde725"];
  const STRIP_EMPTY = "#9e9e9e";
  const $ = (id) => document.getElementById(id);

  // --- Where the viewers draw what the page marks, in picture pixels:
  // written once, for the aids and the explorer's marks alike.

  // Where the line viewer paints the line of the vote cell (distance,
  // angle) on a picture of width x height, as a segment [x0, y0, x1, y1],
  // or null where it paints none of it. At angle 0 it is the column of the
  // distance; else column x has the row value (distance - x cos) / sin,
  // with the viewer's own radians per degree, painted counted up from the
  // bottom row (every line upside down from the edges that voted for it),
  // and only where that value rounds to a row (0.5 up to height + 0.5).
  // Along those columns the segment runs through each one's painted pixel,
  // or down each one's staircase of them, to within a pixel.
  function paintedLine(distance, angle, width, height, radiansPerDegree) {
    if (angle === 0) return distance < width ? [distance + 0.5, 0, distance + 0.5, height] : null;
    const theta = angle * radiansPerDegree, cos = Math.cos(theta), sin = Math.sin(theta);
    const value = (x) => (distance - x * cos) / sin;
    const painted = (x) => value(x) >= 0.5 && value(x) < height + 0.5;
    // One run of columns, the values falling (or rising) along the line:
    // from where they cross the band's ends, settled on the values themselves.
    const ends = [0.5, height + 0.5].map((v) => (distance - v * sin) / cos).sort((a, b) => a - b);
    let first = cos === 0 ? 0 : Math.max(0, Math.ceil(ends[0]));
    let last = cos === 0 ? width - 1 : Math.min(width - 1, Math.floor(ends[1]));
    while (first <= last && !painted(first)) ++first;
    while (last >= first && !painted(last)) --last;
    if (first > last) return null;
    const row = (x) => height - value(x) + 0.5;
    return [first, row(first), last + 1, row(last + 1)];
  }
  // The vote picture's cell of an angle and a distance: a column a
  // distance, rows_per_angle rows an angle, angle 0 at the top.
  function voteCell(angle, distance, votes) {
    return { x: distance, y: angle * votes.rows_per_angle, width: 1, height: votes.rows_per_angle };
  }
  // The centre of the pixel a corner (x, y) of frame 0 or 1 is drawn at, in
  // a picture of frames frameWidth wide side by side.
  function cornerAt(x, y, frame, frameWidth) {
    return [Math.trunc(x) + frame * frameWidth + 0.5, Math.trunc(y) + 0.5];
  }
  // One path of strokes: each line (null: none), or a ring of radius CSS
  // pixels about each point, with picture pixels shown scale CSS pixels wide.
  function strokeLines(context, lines, scale) {
    for (const [x0, y0, x1, y1] of lines.filter((line) => line !== null)) {
      context.moveTo(x0 * scale, y0 * scale);
      context.lineTo(x1 * scale, y1 * scale);
    }
  }
  function strokeRings(context, points, radius, scale) {
    for (const [x, y] of points) {
      context.moveTo(x * scale + radius, y * scale);
      context.arc(x * scale, y * scale, radius, 0, 2 * Math.PI);
    }
  }

  // --- The export's files as the page's source.
  function filesSource(run) {
    const first = run.first || 1;
    const padded = (n) => String(n).padStart(4, "0");
    const column = (name) => run.figures[run.columns.indexOf(name)];
    // The figures of steps.csv's columns, then of the measures.
    const names = run.columns.concat((run.measures || []).map((m) => m.name));
    const source = {
      run,
      empty: "This export holds no step: the video gave none, or none was written whole.",
      figure: (name) => run.figures[names.indexOf(name)],
      picture: (picture, step) => `${picture}-${padded(first - 1 + step)}.png`,
      frames: (step) => (run.frames || []).map((name) => column(name)[step - 1]),
      count: (step) => column(run.rows.count)[step - 1],
      arrived: () => {},  // the page's: called with a test of the steps whose rows came
      address: {
        write(step) {
          const hash = `#step=${first - 1 + step}`;
          if (location.hash !== hash) history.replaceState(null, "", hash);  // replace: Back leaves the page
        },
        read() {
          const found = /step=(\d+)/.exec(location.hash);
          return found ? Number(found[1]) - first + 1 : 1;
        },
      },
    };
    // Pictures of nearby steps, loaded ahead and kept decoded, so that a
    // key shows its step in the next frame.
    const loaded = new Map();  // file -> Image
    let current = 0;
    source.moved = (step) => {
      current = step;
      const wanted = new Set();
      for (let s = Math.max(1, step - NEIGHBOURS); s <= Math.min(run.steps, step + NEIGHBOURS); ++s)
        for (const picture of run.pictures) wanted.add(source.picture(picture, s));
      for (const file of loaded.keys()) if (!wanted.has(file)) loaded.delete(file);
      for (const file of wanted)
        if (!loaded.has(file)) {
          const image = new Image();
          image.decoding = "async";
          image.src = file;
          loaded.set(file, image);
        }
    };
    // The rows, read from their chunk when first asked for: the chunk holds
    // each step's first page of rows and what the aids draw of it; a step of
    // more rows than a page has the rest in a file of its own, read when it
    // is paged to or drawn.
    const chunks = new Map();  // chunk number -> [each step's first rows, each step's aids]
    const more = new Map();    // step -> its rows past the first page
    const asked = new Set();   // script files asked for
    function load(file) {
      if (asked.has(file)) return;
      asked.add(file);
      const script = document.createElement("script");
      script.src = file;
      document.body.appendChild(script);
    }
    const chunkOf = (step) => Math.floor((step - 1) / run.rows.chunk) + 1;
    window.viewerRows = (chunk, rows, aids) => {
      chunks.set(chunk, [rows, aids || []]);
      source.arrived((step) => chunkOf(step) === chunk);
    };
    window.viewerMoreRows = (step, rows) => {
      more.set(step, rows);
      for (const kept of more.keys())  // a few steps' worth, as the pictures
        if (Math.abs(kept - current) > NEIGHBOURS) more.delete(kept);
      source.arrived((shown) => shown === step);
    };
    // The step's rows from first to end - 1, or null until they are read.
    source.rows = (step, from, end) => {
      const chunk = chunks.get(chunkOf(step));
      if (!chunk) {
        load(`rows-${padded(chunkOf(step))}.js`);
        return null;
      }
      const firstRows = chunk[0][(step - 1) % run.rows.chunk] || [];
      if (end <= run.rows.most || source.count(step) <= run.rows.most) return firstRows.slice(from, end);
      if (!more.has(step)) {
        load(`more-rows-${padded(step)}.js`);
        return null;
      }
      return firstRows.concat(more.get(step)).slice(from, end);
    };
    source.aids = (step) => {
      const chunk = chunks.get(chunkOf(step));
      return chunk ? chunk[1][(step - 1) % run.rows.chunk] : null;
    };
    return source;
  }

  // --- The page over a source: every step has its pictures (a source by
  // name: a file, an object URL; null until known), its frames, the count
  // and the rows of its table, and what the aids draw of it (null until
  // known; the source calls arrived() when more is). Returns what the
  // explorer builds on, or null for a run of no step.
  function start(source) {
    let run = source.run, total = run.steps;
    const first = run.first || 1;
    const numbered = (place) => first - 1 + place;
    const page = { firstPicturesMs: null, lastStepMs: null, step: 0 };
    window.viewerPage = page;  // what the page's tests read
    const slider = $("slider"), where = $("where"), playButton = $("play"), rate = $("rate");

    document.title = `${run.viewer}: ${run.video}`;
    $("title").textContent = `${run.viewer} \u2014 ${run.video}`;
    showSettings(run.settings || []);

    if (total === 0) {
      const empty = $("empty");
      empty.hidden = false;
      empty.textContent = source.empty;
      $("timeline").hidden = true;
      $("rows").hidden = true;
      return null;
    }

    const figures = [];  // every figure of the page, with its layer
    const images = run.pictures.map((picture) => {
      const made = figure("picture", picture);
      made.title.dataset.caption = picture;
      made.paint = paintAids;
      $("pictures").appendChild(made.box);
      return made.img;
    });
    const byPicture = new Map(figures.map((f) => [f.value, f]));
    showCaptions();
    $("actual").addEventListener("change", (e) => setActual(e.target.checked));

    // A picture in a figure of its own: its caption, the frame it is fitted
    // in (or shown at 1:1 and dragged to pan, a double click between the
    // two), and a layer lying exactly over it as shown, where the page
    // draws; attribute and value name its img (data-picture="video1").
    function figure(attribute, value) {
      const box = document.createElement("figure");
      const title = document.createElement("figcaption");
      const frame = document.createElement("div");
      frame.className = "frame";
      const img = document.createElement("img");
      img.dataset[attribute] = value;
      frame.appendChild(img);
      box.append(title, frame);
      pan(frame);
      frame.addEventListener("dblclick", () => setActual(!document.body.classList.contains("actual")));
      const layer = document.createElement("div");
      layer.className = "layer";
      layer.dataset.layer = value;
      const canvas = document.createElement("canvas");
      layer.appendChild(canvas);
      frame.appendChild(layer);
      img.addEventListener("load", placeLayers);
      const made = { box, title, img, layer, canvas, value, at: null, paint: null };
      figures.push(made);
      return made;
    }
    function showCaptions() {
      const captions = run.captions || [];
      run.pictures.forEach((picture, i) => {
        const { title, img } = byPicture.get(picture);
        title.textContent = captions[i] ? `${picture}: ${captions[i]}` : picture;
        img.alt = captions[i] || picture;
      });
    }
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

    // --- The step shown, the timeline and the address.
    let keyAt = null, drawing = 0;
    function show(step) {
      step = Math.min(total, Math.max(1, Math.round(step) || 1));
      if (step === page.step) return;
      page.step = step;
      rowsPage = 0;
      drawStep();
      source.address.write(step);
      source.moved(step);
      drawCursors();
      showRows(step);
      drawAids();
    }
    // The step's pictures, once the source has them, and where it is.
    function drawStep() {
      const step = page.step, mine = ++drawing;
      const started = keyAt !== null ? keyAt : performance.now();
      keyAt = null;
      const files = images.map((img) => source.picture(img.dataset.picture, step));
      if (!files.includes(null)) {
        let waiting = images.length;
        const done = () => {
          if (--waiting > 0 || mine !== drawing) return;
          const ms = performance.now() - started;
          if (page.firstPicturesMs === null) page.firstPicturesMs = performance.now();
          page.lastStepMs = ms;
          if (source.shown) source.shown(step);
        };
        images.forEach((img, i) => {
          img.onload = done;
          img.onerror = done;
          if (img.getAttribute("src") !== files[i]) img.src = files[i];
          if (img.complete) done();
        });
        if (images.length === 0 && page.firstPicturesMs === null) page.firstPicturesMs = performance.now();
      }
      slider.value = step;
      const frames = framesOf(step);
      where.textContent = `step ${numbered(step)} of ${numbered(total)}` + (frames ? `: ${frames}` : "");
    }
    // "frame 5" or "frames 6 and 7", as the status bars write them; "" while
    // the source does not know them.
    function framesOf(step) {
      const known = source.frames(step);
      if (!known || known.some((f) => f === undefined)) return "";
      const frames = known.map((f) => f.toLocaleString("en-US"));
      return frames.length === 1 ? `frame ${frames[0]}` : `frames ${frames.join(" and ")}`;
    }
    slider.max = total;
    slider.addEventListener("input", () => show(Number(slider.value)));
    window.addEventListener("hashchange", () => show(source.address.read()));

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

    // --- Plots of the steps' figures, one point a step, each with a cursor
    // at the step shown on a canvas of its own over the plot.
    const charts = [];
    function makePlots() {
      if (typeof Chart === "undefined") {
        const note = document.createElement("p");
        note.textContent = "No plots: Chart.js was not found where the export looked for it.";
        $("plots").appendChild(note);
        return;
      }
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
        charts.push({ chart: new Chart(canvas, chartOf(plot)), cursor, box, note: null });
      }
      showNotes();
    }
    function chartOf(plot) {
      const colours = ["#1f77b4", "#d62728", "#2ca02c"];
      return {
        type: "line",
        data: {
          datasets: plot.series.map((name, i) => ({
            label: name,
            data: pointsOf(name),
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
          onClick: (e, elements, chart) => show(chart.scales.x.getValueForPixel(e.x)),
          onResize: () => requestAnimationFrame(drawCursors),
        },
      };
    }
    // A series' points: its value at each step the source has figures of.
    function pointsOf(name) {
      const steps = source.figure("step") || [], values = source.figure(name) || [];
      return values.slice(0, steps.length).map((y, k) => ({ x: steps[k], y }));
    }
    // Each plot's note below it, where the run's description has one.
    function showNotes() {
      charts.forEach((plot, p) => {
        const text = run.plots[p].note;
        if (text && !plot.note) {
          plot.note = document.createElement("p");
          plot.note.className = "plot-note";
          plot.note.dataset.note = run.plots[p].title;
          plot.box.after(plot.note);
        }
        if (plot.note && text) plot.note.textContent = text;
        if (plot.note && !text) {
          plot.note.remove();
          plot.note = null;
        }
      });
    }
    // A point's hover: the step and its frames.
    function hoverTitle(number) {
      const place = Math.round(number) - first + 1;
      const frames = place >= 1 && place <= total ? framesOf(place) : "";
      return frames ? `step ${number}: ${frames}` : `step ${number}`;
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

    // --- The strip: the slider's track coloured step by step by a figure
    // chosen (a column of the steps' table, or a measure where the run has
    // them), read from the source's figures as the plots read them, so that
    // where a figure falls is seen at a glance. The slider lies over it:
    // step s's colour is under the thumb's centre at s, and a click on the
    // strip puts the thumb, and the page, there.
    const strip = $("strip"), stripChoice = $("strip-figure");
    function stripNames() {
      const counts = run.columns.filter((name) => name !== "step" && !(run.frames || []).includes(name));
      return counts.concat((run.measures || []).map((m) => m.name));
    }
    function showStripChoices() {
      const names = stripNames(), chosen = stripChoice.value;
      const definitions = new Map((run.measures || []).map((m) => [m.name, m.definition]));
      stripChoice.replaceChildren(...names.map((name) => {
        const option = document.createElement("option");
        option.value = option.textContent = name;
        option.title = definitions.get(name) || `${name} in the step`;
        return option;
      }));
      stripChoice.value = names.includes(chosen) ? chosen : names.includes(run.rows.count) ? run.rows.count : names[0];
      drawStrip();
    }
    // A colour of the strip at t from 0 (the least) to 1 (the most).
    function stripColour(t) {
      const at = Math.min(1, Math.max(0, t)) * (STRIP_COLOURS.length - 1), i = Math.min(STRIP_COLOURS.length - 2, Math.floor(at));
      const rgb = (hex) => [1, 3, 5].map((k) => parseInt(hex.slice(k, k + 2), 16));
      const [a, b] = [rgb(STRIP_COLOURS[i]), rgb(STRIP_COLOURS[i + 1])];
      return `rgb(${a.map((v, c) => Math.round(v + (b[c] - v) * (at - i))).join(",")})`;
    }
    // The slider's geometry, in CSS pixels from its left: the thumb's centre
    // at step s is thumb / 2 + (s - 1) pitch, as the browser places it. Step
    // s's colour lies from half way to the step before's centre to half way
    // to the next's, the first and last reaching the slider's ends: where a
    // press puts the thumb at s.
    function stripGeometry() {
      const width = slider.getBoundingClientRect().width;
      const thumb = parseFloat(getComputedStyle(slider).getPropertyValue("--thumb")) || 0;
      return { width, thumb, pitch: total > 1 ? (width - thumb) / (total - 1) : width };
    }
    function stripCell(s, { width, thumb, pitch }) {
      if (total <= 1) return [0, width];
      const centre = thumb / 2 + (s - 1) * pitch;
      return [s === 1 ? 0 : centre - pitch / 2, s === total ? width : centre + pitch / 2];
    }
    function drawStrip() {
      const name = stripChoice.value;
      const values = (name && source.figure(name)) || [];
      const isValue = (v) => typeof v === "number" && Number.isFinite(v);
      let least = Infinity, most = -Infinity;
      for (const v of values) if (isValue(v)) { least = Math.min(least, v); most = Math.max(most, v); }
      const known = least <= most;
      $("strip-range").textContent = known ? `${least.toLocaleString("en-US")} to ${most.toLocaleString("en-US")}` : "";
      // Over the slider's track, to the fraction of a pixel the slider lies at.
      const box = slider.getBoundingClientRect(), holder = strip.offsetParent;
      if (!holder) return;  // not laid out
      const around = holder.getBoundingClientRect(), geometry = stripGeometry(), width = geometry.width;
      const height = parseFloat(getComputedStyle(slider).getPropertyValue("--track")) || box.height;
      const ratio = window.devicePixelRatio || 1;
      Object.assign(strip.style, { left: `${box.left - around.left - holder.clientLeft}px`, width: `${width}px`,
                                   top: `${box.top - around.top - holder.clientTop + (box.height - height) / 2}px`,
                                   height: `${height}px` });
      strip.width = Math.round(width * ratio);
      strip.height = Math.round(height * ratio);
      const context = strip.getContext("2d");
      context.setTransform(ratio, 0, 0, ratio, 0, 0);
      for (let s = 1; s <= total; ++s) {
        const value = values[s - 1];
        context.fillStyle = !isValue(value) ? STRIP_EMPTY : stripColour(most > least ? (value - least) / (most - least) : 0.5);
        const [left, right] = stripCell(s, geometry);
        context.fillRect(left, 0, right - left, height);
      }
      page.strip = { figure: name, least: known ? least : null, most: known ? most : null };
    }
    stripChoice.addEventListener("change", drawStrip);
    new ResizeObserver(drawStrip).observe(slider);

    // --- The step's own rows, a page of them at a time.
    let rowsPage = 0;          // the page of the step's rows shown, from 0
    const perPage = run.rows.most;
    const palette = (run.aids && run.aids.palette) || [];
    const colourColumn = palette.length ? run.rows.columns.indexOf("colour") : -1;
    source.arrived = (has) => {
      if (!has(page.step)) return;
      showRows(page.step);
      drawAids();
    };
    function showRows(step) {
      const count = source.count(step);
      const body = $("rows-table").tBodies[0];
      if (count === null) {  // not known yet
        $("rows-title").textContent = `${run.rows.title} of step ${numbered(step)}`;
        $("rows-pages").hidden = true;
        body.replaceChildren();
        return;
      }
      const pages = Math.max(1, Math.ceil(count / perPage));
      rowsPage = Math.min(rowsPage, pages - 1);
      const from = rowsPage * perPage, end = Math.min(count, from + perPage);
      $("rows-title").textContent = `${run.rows.title} of step ${numbered(step)}` +
        (pages > 1 ? ` (${from + 1}\u2013${end} of ${count})` : ` (${count})`);
      $("rows-pages").hidden = pages <= 1;
      $("rows-previous").disabled = rowsPage === 0;
      $("rows-next").disabled = rowsPage >= pages - 1;
      $("rows-page").textContent = `page ${rowsPage + 1} of ${pages}`;
      const rows = source.rows(step, from, end);
      body.replaceChildren(...(rows || []).map(rowOf));
    }
    function rowOf(row) {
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

    // --- Aids drawn over the pictures, each on a layer of its own so that
    // the pictures stay exactly what the viewer made; all off at first.
    // Corners are single pixels in the pictures and lines may cover a frame:
    // rings make the corners visible, and the lines can be drawn thin, or
    // only the strongest, over the painted picture dimmed.
    let aids = run.aids || { corners: [], lines: "", votes: { picture: "" } };
    const cornerPictures = new Map(aids.corners);  // picture -> frames side by side in it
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
    function placeLayers() {
      for (const f of figures) {
        f.at = placeOf(f.img);
        if (!f.at) continue;
        const { left, top, width, height, scale } = f.at;
        Object.assign(f.layer.style, { left: `${left}px`, top: `${top}px`, width: `${width * scale}px`,
                                       height: `${height * scale}px` });
      }
      drawAxes();
      drawAids();
    }
    new ResizeObserver(placeLayers).observe($("pictures"));

    // A layer's canvas cleared and sized to its picture as shown, in device
    // pixels; its context in CSS pixels, or null before the picture is in.
    function canvasOf(f) {
      if (!f.at) return null;
      const ratio = window.devicePixelRatio || 1;
      f.canvas.width = Math.round(f.at.width * f.at.scale * ratio);
      f.canvas.height = Math.round(f.at.height * f.at.scale * ratio);
      const context = f.canvas.getContext("2d");
      context.setTransform(ratio, 0, 0, ratio, 0, 0);
      return { context, at: f.at };
    }
    function paintAids(f) {
      const corners = aidBoxes.corners.checked && cornerPictures.has(f.value);
      const lines = aidBoxes.lines.checked && f.value === aids.lines;
      f.layer.parentElement.classList.toggle("dimmed", lines);
      f.canvas.hidden = !corners && !lines;
      if (f.canvas.hidden) return;
      const drawn = canvasOf(f);
      if (!drawn) return;
      if (corners) drawCorners(drawn, cornerPictures.get(f.value));
      if (lines) drawLines(drawn);
    }
    const ringRadius = 6;  // CSS pixels: seen at any scale
    function drawCorners({ context, at }, sideBySide) {
      const step = source.aids(page.step);
      if (!step || !step.corners) return;
      const width = at.width / sideBySide;  // each frame's own width
      context.lineWidth = 1.5;
      step.corners.slice(0, sideBySide).forEach((points, frame) => {
        const centres = [];
        for (let i = 0; i + 1 < points.length; i += 2) centres.push(cornerAt(points[i], points[i + 1], frame, width));
        context.strokeStyle = frame === 0 ? "#00e5ff" : "#ffea00";
        context.beginPath();
        strokeRings(context, centres, ringRadius, at.scale);
        context.stroke();
      });
    }
    // The step's lines where the viewer paints them, all or the strongest.
    function drawLines({ context, at }) {
      const rows = source.rows(page.step, 0, source.count(page.step));
      if (rows === null) return;
      const column = (name) => run.rows.columns.indexOf(name);
      const angle = column("angle"), distance = column("distance"), votes = column("votes");
      const strongest = Number($("aid-strongest").value) || 0;
      const drawn = strongest > 0 ? [...rows].sort((a, b) => b[votes] - a[votes]).slice(0, strongest) : rows;
      context.strokeStyle = "#ff3b30";
      context.lineWidth = 1;
      context.beginPath();
      strokeLines(context, drawn.map((row) =>
        paintedLine(row[distance], row[angle], at.width, at.height, aids.radians_per_degree)), at.scale);
      context.stroke();
    }

    // --- The vote picture's axes, over its edges, and its colour scale
    // beside it: the scale's top is the step's most votes, as the picture's is.
    let votes = aids.votes || { picture: "" };
    const voteFigure = byPicture.get(votes.picture);
    let angleAxis = null, distanceAxis = null, scale = null;
    if (voteFigure) {
      angleAxis = document.createElement("div");
      angleAxis.className = "axis angle";
      distanceAxis = document.createElement("div");
      distanceAxis.className = "axis distance";
      voteFigure.layer.append(angleAxis, distanceAxis);
      scale = document.createElement("div");
      scale.className = "scale";
      scale.innerHTML = '<span class="scale-title">votes</span><span class="scale-bar"></span>' +
        '<span class="scale-most"></span><span class="scale-middle"></span><span class="scale-none">0</span>' +
        '<span class="scale-drawn"><span class="swatch"></span><span class="scale-above"></span></span>';
      voteFigure.layer.parentElement.after(scale);
      voteFigure.box.classList.add("with-scale");
      showScaleColours();
    }
    function showScaleColours() {
      if (!scale) return;
      scale.querySelector(".scale-bar").style.background = `linear-gradient(to top, ${votes.colours.join(", ")})`;
      scale.querySelector(".scale-drawn .swatch").style.background = votes.drawn;
      scale.querySelector(".scale-above").textContent = ` above ${votes.threshold}: a line`;
    }
    // Ticks every tickEvery of a size, and at its last value.
    function ticks(size, every) {
      const at = [];
      for (let v = 0; v < size - every / 3; v += every) at.push(v);
      return at.concat([size - 1]);
    }
    function drawAxes() {
      if (!voteFigure || !voteFigure.at) return;
      const at = voteFigure.at;
      const tick = (text, side, place) => {
        const span = document.createElement("span");
        span.className = "tick";
        span.style[side] = `${place * at.scale}px`;
        span.textContent = text;
        return span;
      };
      const middle = (angle, distance) => {
        const cell = voteCell(angle, distance, votes);
        return [cell.x + cell.width / 2, cell.y + cell.height / 2];
      };
      angleAxis.replaceChildren(...ticks(votes.angles, 15).map((a) => tick(`${a}\u00b0`, "top", middle(a, 0)[1])));
      distanceAxis.replaceChildren(...ticks(votes.distances, 100).map((d) => tick(String(d), "left", middle(0, d)[0])));
      angleAxis.title = `angle in degrees, 0 to ${votes.angles - 1}, down`;
      distanceAxis.title = `distance in pixels, 0 to ${votes.distances - 1}, across`;
    }
    function showScale(step) {
      if (!scale) return;
      const found = source.aids(step);
      const most = found && typeof found.most === "number" ? found.most : null;
      // The picture's colour is log(1 + votes) over log(1 + most): its middle
      // is the square root of 1 + most, less 1.
      scale.querySelector(".scale-most").textContent = most === null ? "" : String(most);
      scale.querySelector(".scale-middle").textContent =
        most === null || most < 3 ? "" : String(Math.round(Math.sqrt(1 + most) - 1));
    }
    function drawAids() {
      showScale(page.step);
      for (const f of figures) if (f.paint) f.paint(f);
    }

    makePlots();
    showStripChoices();
    show(source.address.read());

    // What the explorer builds on: the figures and their layers, the step
    // shown, and the page told of what its source has learnt.
    return {
      get step() { return page.step; },
      show,
      figure,
      canvasOf,
      placeLayers,
      // The source has more of the step shown (the live source's answer).
      refresh() {
        drawStep();
        showRows(page.step);
        drawAids();
      },
      // A description of the run at other settings: its captions, settings,
      // axes, scale and notes.
      describe(described) {
        run = described;
        aids = run.aids || aids;
        votes = aids.votes || votes;
        showSettings(run.settings || []);
        showCaptions();
        showScaleColours();
        showNotes();
        showStripChoices();
        placeLayers();
      },
      // The source's figures grew or started again.
      replot() {
        for (const { chart } of charts) {
          chart.data.datasets.forEach((dataset) => { dataset.data = pointsOf(dataset.label); });
          chart.update("none");
        }
        drawCursors();
        drawStrip();
      },
      setTotal(steps) {
        total = steps;
        slider.max = total;
        for (const { chart } of charts) {
          chart.options.scales.x.max = Math.max(first + 1, numbered(total));
          chart.update("none");
        }
        if (page.step > total) show(total);
        drawStrip();
      },
    };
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

  // --- A link back to the page this export was run from among others (a
  // batch's sweep of settings), where the one who ran it named that page in
  // window.viewerSweep (its address from this page, and its words). An
  // export of its own names none, and the page asks for no file to learn so.
  function showSweepLink(sweep) {
    const link = document.createElement("a");
    link.id = "sweep-link";
    link.href = sweep.href;
    link.textContent = sweep.text;
    $("title").after(link);
  }

  if (window.viewerSweep) showSweepLink(window.viewerSweep);
  window.viewerPages = { start, paintedLine, voteCell, cornerAt, strokeLines, strokeRings, stripColours: STRIP_COLOURS,
                         stripEmpty: STRIP_EMPTY };
  if (window.viewerRun) start(filesSource(window.viewerRun));
})();
