// The page of a run, one step at a time: the step's figures (its counts and
// measures), all its pictures at once, a timeline over every step, plots of
// the steps' figures and the worst steps of a measure, and the step's own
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
  // A figure with nothing to measure at a step, as the page writes it.
  const EMPTY_FIGURE = "\u2014";
  // The steps a run's worst steps of a measure lists.
  const WORST_STEPS = 10;
  const isValue = (v) => typeof v === "number" && Number.isFinite(v);
  // A figure's value in words: a count in whole numbers with thousands
  // marked, a fraction to three significant digits, EMPTY_FIGURE where
  // empty; signed, a difference.
  function figureText(value, signed = false) {
    if (!isValue(value)) return EMPTY_FIGURE;
    const size = Math.abs(value);
    const text = Number.isInteger(size) ? size.toLocaleString("en-US")
      : size.toLocaleString("en-US", { maximumSignificantDigits: 3 });
    return (value < 0 ? "\u2212" : signed && value > 0 ? "+" : "") + text;
  }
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
    // each step's first page of rows and what the aids draw of it; the rest
    // of the rows of its steps of more than a page are in a second file of
    // the chunk, by step, read when they are paged to or drawn.
    const chunks = new Map();  // chunk number -> [each step's first rows, each step's aids]
    const more = new Map();    // chunk number -> {step: its rows past the first page}
    const asked = new Set();   // script files asked for
    function load(file) {
      if (asked.has(file)) return;
      asked.add(file);
      const script = document.createElement("script");
      script.src = file;
      document.body.appendChild(script);
    }
    const chunkOf = (step) => Math.floor((step - 1) / run.rows.chunk) + 1;
    const moreFile = (chunk) => `more-rows-${padded(chunk)}.js`;
    window.viewerRows = (chunk, rows, aids) => {
      chunks.set(chunk, [rows, aids || []]);
      source.arrived((step) => chunkOf(step) === chunk);
    };
    window.viewerMoreRows = (chunk, rows) => {
      more.set(chunk, rows);
      // Kept while a step of the chunk is near, as the pictures are; read
      // again when one is once more.
      for (const kept of more.keys())
        if (kept < chunkOf(current - NEIGHBOURS) || kept > chunkOf(current + NEIGHBOURS)) {
          more.delete(kept);
          asked.delete(moreFile(kept));
        }
      source.arrived((shown) => chunkOf(shown) === chunk);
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
      if (!more.has(chunkOf(step))) {
        load(moreFile(chunkOf(step)));
        return null;
      }
      return firstRows.concat(more.get(chunkOf(step))[step] || []).slice(from, end);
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
      // No picture to aid or zoom: neither viewer's aids are offered.
      $("aids").hidden = true;
      $("zooming").hidden = true;
      $("timeline").hidden = true;
      $("rows").hidden = true;
      $("pictures-hint").hidden = true;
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
    $("actual").addEventListener("change", (e) => setZoom(e.target.checked ? 1 : 0));
    $("zoom").addEventListener("change", (e) => setZoom(Number(e.target.value)));

    // A picture in a figure of its own: its caption, the frame it is fitted
    // in (or zoomed and dragged to pan: viewFrame), and a layer lying
    // exactly over it as shown, where the page draws; attribute and value
    // name its img (data-picture="video1").
    function figure(attribute, value) {
      const box = document.createElement("figure");
      const title = document.createElement("figcaption");
      const frame = document.createElement("div");
      frame.className = "frame";
      const img = source.drawn ? pictureCanvas() : document.createElement("img");
      img.dataset[attribute] = value;
      frame.appendChild(img);
      box.append(title, frame);
      const layer = document.createElement("div");
      layer.className = "layer";
      layer.dataset.layer = value;
      const canvas = document.createElement("canvas");
      layer.appendChild(canvas);
      frame.appendChild(layer);
      img.addEventListener("load", placeLayers);
      const made = { box, title, img, layer, canvas, value, at: null, paint: null };
      figures.push(made);
      viewFrame(made);
      return made;
    }
    // Where the source hands over decoded pictures (source.drawn: the
    // explorer's, decoded off the page's thread), each is drawn in a canvas
    // read as an img is (its picture's size as naturalWidth and
    // naturalHeight, complete once drawn), so that the page places, zooms
    // and marks over it alike.
    function pictureCanvas() {
      const canvas = document.createElement("canvas");
      const size = { width: 0, height: 0 };  // the picture's, whatever the canvas's own
      canvas.width = canvas.height = 0;
      Object.defineProperties(canvas, {
        naturalWidth: { get: () => size.width }, naturalHeight: { get: () => size.height },
        complete: { get: () => size.width > 0 }, pictureSize: { value: size },
      });
      return canvas;
    }
    // Draws the source's picture {pieces, width, height, preview, address}
    // in a picture's canvas: an exact one pixel for pixel, its pieces (strips
    // of rows, decoded side by side) top to bottom; a preview (one smaller,
    // lossy picture) at its own size, shown scaled up to the picture's (as
    // the page scales any picture to its frame), and said to be one by its
    // frame's mark.
    function drawPicture(canvas, picture) {
      if (canvas.dataset.address === picture.address) return;
      const [width, height] = picture.preview ? [picture.pieces[0].width, picture.pieces[0].height]
                                              : [picture.width, picture.height];
      if (canvas.width !== width || canvas.height !== height) [canvas.width, canvas.height] = [width, height];
      const context = canvas.getContext("2d");
      let top = 0;
      for (const piece of picture.pieces) {
        context.drawImage(piece, 0, top);
        top += piece.height;
      }
      canvas.dataset.address = picture.address;
      canvas.parentElement.classList.toggle("preview", picture.preview);
      const size = canvas.pictureSize, resized = size.width !== picture.width || size.height !== picture.height;
      [size.width, size.height] = [picture.width, picture.height];
      if (resized) placeLayers();
    }
    function showCaptions() {
      const captions = run.captions || [];
      run.pictures.forEach((picture, i) => {
        const { title, img } = byPicture.get(picture);
        title.textContent = captions[i] ? `${picture}: ${captions[i]}` : picture;
        img.alt = captions[i] || picture;
      });
    }

    // --- The step shown, the timeline and the address.
    let keyAt = null, drawing = 0;
    function show(step) {
      step = Math.min(total, Math.max(1, Math.round(step) || 1));
      if (step === page.step) return;
      page.step = step;
      rowsPage = 0;
      unpick();
      drawStep();
      source.address.write(step);
      source.moved(step);
      drawCursors();
      showRows(step);
      showFigures(step);
      drawAids();
    }
    // The step's pictures, once the source has them, and where it is.
    function drawStep() {
      const step = page.step, mine = ++drawing;
      const started = keyAt !== null ? keyAt : performance.now();
      keyAt = null;
      const files = images.map((img) => source.picture(img.dataset.picture, step));
      if (!files.includes(null) && source.drawn) {
        images.forEach((canvas, i) => drawPicture(canvas, files[i]));
        if (page.firstPicturesMs === null) page.firstPicturesMs = performance.now();
        page.lastStepMs = performance.now() - started;
        if (source.shown) source.shown(step);
      } else if (!files.includes(null)) {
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
        if (plot.note && text && plot.note.textContent !== text) plot.note.textContent = text;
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
        // Sized again only where the plot's size changed: a canvas sized
        // is made anew, a cost each step on a page of many plots.
        if (cursor.width !== Math.floor(chart.width * ratio) || cursor.height !== Math.floor(chart.height * ratio)) {
          cursor.width = chart.width * ratio;
          cursor.height = chart.height * ratio;
          cursor.style.width = `${chart.width}px`;
          cursor.style.height = `${chart.height}px`;
        }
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
    // The figures of a step: steps.csv's counts, then the run's measures.
    function figureNames() {
      const counts = run.columns.filter((name) => name !== "step" && !(run.frames || []).includes(name));
      return counts.concat((run.measures || []).map((m) => m.name));
    }
    // A list's options, made again only where their names changed (a
    // description at other settings names the same ones).
    const sameOptions = (list, names) => list.options.length === names.length &&
      names.every((name, i) => list.options[i].value === name);
    function showStripChoices() {
      const names = figureNames(), chosen = stripChoice.value;
      const definitions = new Map((run.measures || []).map((m) => [m.name, m.definition]));
      if (!sameOptions(stripChoice, names)) stripChoice.replaceChildren(...names.map((name) => {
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
      let least = Infinity, most = -Infinity;
      for (const v of values) if (isValue(v)) { least = Math.min(least, v); most = Math.max(most, v); }
      const known = least <= most;
      const range = known ? `${least.toLocaleString("en-US")} to ${most.toLocaleString("en-US")}` : "";
      $("strip-range").textContent = range + countingText();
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
      context.clearRect(0, 0, width, height);
      // Only the steps the source has figures of: the rest, still being
      // counted, stay uncoloured.
      for (let s = 1; s <= Math.min(total, values.length); ++s) {
        const value = values[s - 1];
        context.fillStyle = !isValue(value) ? STRIP_EMPTY : stripColour(most > least ? (value - least) / (most - least) : 0.5);
        const [left, right] = stripCell(s, geometry);
        context.fillRect(left, 0, right - left, height);
      }
      page.strip = { figure: name, least: known ? least : null, most: known ? most : null, known: values.length };
    }
    stripChoice.addEventListener("change", drawStrip);
    new ResizeObserver(drawStrip).observe(slider);
    // While the source is still counting the figures (the explorer's pass
    // over the whole video), how far it is, in words; else "".
    function countingText() {
      const counting = source.counting;
      return counting ? ` (counting: ${counting.done.toLocaleString("en-US")} of ` +
                        `${counting.total.toLocaleString("en-US")} steps so far)` : "";
    }

    // --- The step's figures beside its pictures: its counts and its
    // measures, in the run's words (a measure's definition on its name),
    // each value as figureText writes it. Where the source compares two
    // settings on the step (the explorer's A and B: source.compared gives
    // A's figures), A's, B's and B's less A's, a difference marked better
    // or worse by which way its measure is better.
    function showFigures(step) {
      const mine = source.stepFigures ? source.stepFigures(step)
        : Object.fromEntries(figureNames().map((name) => [name, (source.figure(name) || [])[step - 1]]));
      const other = mine && source.compared ? source.compared(step) : null;
      const names = figureNames(), table = $("step-figures");
      $("figures").hidden = mine === null || names.length === 0;
      if ($("figures").hidden) return;
      const measures = new Map((run.measures || []).map((m) => [m.name, m]));
      const cell = (tag, text, name, value) => {
        const made = document.createElement(tag);
        made.textContent = text;
        if (name !== undefined) {
          made.dataset.figure = name;
          made.dataset.value = isValue(value) ? String(value) : "";
          if (!isValue(value)) made.title = "empty: nothing to measure at this step";
        }
        return made;
      };
      const head = document.createElement("tr");
      head.append(cell("th", ""), ...names.map((name) => {
        const th = cell("th", name);
        th.title = measures.has(name) ? measures.get(name).definition : `${name} in the step`;
        return th;
      }));
      const row = (side, label, values, signed = false) => {
        const tr = document.createElement("tr");
        tr.dataset.side = side;
        tr.append(cell("th", label),
                  ...names.map((name) => cell("td", figureText(values[name], signed), name, values[name])));
        return tr;
      };
      const less = () => Object.fromEntries(names.map((name) =>
        [name, isValue(mine[name]) && isValue(other[name]) ? mine[name] - other[name] : null]));
      const rows = other === null ? [row("step", `step ${numbered(step)}`, mine)]
        : [row("A", "A", other), row("B", "B", mine), row("difference", "B \u2212 A", less(), true)];
      if (other !== null)
        for (const td of rows[2].querySelectorAll("td")) {
          const measure = measures.get(td.dataset.figure), by = Number(td.dataset.value);
          if (measure && td.dataset.value !== "" && by !== 0)
            td.classList.add((by > 0) === (measure.better === "higher") ? "better" : "worse");
        }
      table.tHead.replaceChildren(head);
      table.tBodies[0].replaceChildren(...rows);
    }

    // --- A run's worst steps of a measure chosen: the WORST_STEPS steps of
    // its lowest values (the highest, for a measure where lower is better,
    // as the batch's sweep names a worst step), steps of no value left
    // out, a tie in the order of the steps; each a button that goes there.
    // While the source is still counting, of the steps counted so far.
    const worstChoice = $("worst-measure");
    let worstDrawn = null;  // what the list shows: its measure, steps and values, and how far the counting is
    function showWorstChoices() {
      const measures = run.measures || [], chosen = worstChoice.value;
      $("worst").hidden = measures.length === 0;
      if (!sameOptions(worstChoice, measures.map((m) => m.name))) worstChoice.replaceChildren(...measures.map((m) => {
        const option = document.createElement("option");
        option.value = option.textContent = m.name;
        option.title = m.definition;
        return option;
      }));
      if (measures.some((m) => m.name === chosen)) worstChoice.value = chosen;
      drawWorst();
    }
    function worstOf(measure) {
      const values = source.figure(measure.name) || [], highest = measure.better === "lower";
      const known = [];
      values.slice(0, total).forEach((value, i) => { if (isValue(value)) known.push([i + 1, value]); });
      known.sort(([s, a], [t, b]) => (highest ? b - a : a - b) || s - t);
      return known.slice(0, WORST_STEPS);
    }
    function drawWorst() {
      const measure = (run.measures || []).find((m) => m.name === worstChoice.value);
      if (!measure) return;
      const worst = worstOf(measure), drawn = JSON.stringify([measure.name, worst, countingText()]);
      if (drawn === worstDrawn) return;  // the same list: the page is not laid out again for it
      worstDrawn = drawn;
      $("worst-order").textContent = `${measure.better === "lower" ? "highest" : "lowest"} first, ` +
        `the ${measure.better} the better` + countingText();
      // Always WORST_STEPS places, those of no step yet kept out of sight,
      // so that the page below does not move as the steps are counted.
      $("worst-list").replaceChildren(...Array.from({ length: WORST_STEPS }, (_, i) => {
        const item = document.createElement("li"), button = document.createElement("button");
        button.type = "button";
        item.appendChild(button);
        if (i >= worst.length) {
          item.className = "unknown";
          button.disabled = true;
          button.textContent = "step";
          return item;
        }
        const [step, value] = worst[i], frames = framesOf(step);
        button.dataset.step = step;
        button.textContent = `step ${numbered(step)}${frames ? ` (${frames})` : ""}: ${figureText(value)}`;
        button.addEventListener("click", () => show(step));
        return item;
      }));
      page.worst = { measure: measure.name, steps: worst.map(([step]) => step) };
    }
    worstChoice.addEventListener("change", drawWorst);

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
      const rows = source.rows(step, from, end), pickedRow = picked === null ? null : rowIndexOf(picked);
      body.replaceChildren(...(rows || []).map((row, i) => rowOf(row, from + i, pickedRow)));
    }
    // A row of the table, the index-th of the step's (picked: the row of
    // the finding picked, or null).
    function rowOf(row, index, pickedRow) {
      const tr = document.createElement("tr");
      tr.dataset.row = index;
      tr.classList.toggle("picked", index === pickedRow);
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
    // only the strongest, over the painted picture dimmed; each match's
    // corners can be joined across the pair's picture, all of them or those
    // of the finding marked.
    let aids = run.aids || { corners: [], lines: "", votes: { picture: "" } };
    const cornerPictures = new Map(aids.corners);  // picture -> frames side by side in it
    const aidBoxes = { corners: $("aid-corners"), lines: $("aid-lines") };
    $("aid-corners-label").hidden = cornerPictures.size === 0;
    $("aid-lines-label").hidden = !aids.lines;
    $("aid-strongest-label").hidden = !aids.lines;
    $("aid-joins-label").hidden = ![...cornerPictures.values()].includes(2);
    $("aids").hidden = cornerPictures.size === 0 && !aids.lines;
    for (const box of [aidBoxes.corners, aidBoxes.lines, $("aid-strongest"), $("aid-joins")])
      box.addEventListener("input", drawAids);

    // Where a picture is drawn in its frame: its top left corner and its
    // scale, in CSS pixels of the frame's content (placeOf, with the zoom);
    // the layer lies over the part of it in sight, offset from its corner
    // by (offsetX, offsetY), the size (seenWidth, seenHeight).
    function placeLayers() {
      for (const f of figures) {
        f.at = placeOf(f);
        if (!f.at) continue;
        const { left, top, width, height, scale } = f.at, frame = f.img.parentElement;
        const x0 = Math.max(0, left), y0 = Math.max(0, top);
        const x1 = Math.min(zoom.level ? frame.clientWidth : Infinity, left + width * scale);
        const y1 = Math.min(zoom.level ? frame.clientHeight : Infinity, top + height * scale);
        Object.assign(f.at, { offsetX: left - x0, offsetY: top - y0, seenWidth: Math.max(0, x1 - x0),
                              seenHeight: Math.max(0, y1 - y0) });
        Object.assign(f.layer.style, { left: `${x0}px`, top: `${y0}px`, width: `${f.at.seenWidth}px`,
                                       height: `${f.at.seenHeight}px` });
      }
      drawAxes();
      drawAids();
    }
    new ResizeObserver(placeLayers).observe($("pictures"));

    // A layer's canvas cleared and sized to the part of its picture in
    // sight, in device pixels; its context in CSS pixels from the picture's
    // top left corner, or null before the picture is in.
    function canvasOf(f) {
      if (!f.at) return null;
      const ratio = window.devicePixelRatio || 1;
      f.canvas.width = Math.round(f.at.seenWidth * ratio);
      f.canvas.height = Math.round(f.at.seenHeight * ratio);
      const context = f.canvas.getContext("2d");
      context.setTransform(ratio, 0, 0, ratio, f.at.offsetX * ratio, f.at.offsetY * ratio);
      return { context, at: f.at };
    }
    function paintAids(f) {
      const corners = aidBoxes.corners.checked && cornerPictures.has(f.value);
      const lines = aidBoxes.lines.checked && f.value === aids.lines;
      const joins = $("aid-joins").value !== "none" && cornerPictures.get(f.value) === 2;
      const marked = marks().length > 0;
      f.layer.parentElement.classList.toggle("dimmed", lines);
      f.canvas.hidden = !corners && !lines && !joins && !marked;
      if (f.canvas.hidden) return;
      const drawn = canvasOf(f);
      if (!drawn) return;
      if (corners) drawCorners(drawn, cornerPictures.get(f.value));
      if (lines) drawLines(drawn);
      if (joins) drawJoins(drawn, $("aid-joins").value === "all" ? null : marks());
      if (marked) drawMarked(drawn, f);
      if (cornerPictures.get(f.value) === 2) clearCircles(drawn);
    }
    const ringRadius = 6;  // CSS pixels: seen at any scale
    // The corner viewer circles a matched corner MATCH_RADIUS pixels about
    // it in the pair's picture (pelmar/matcher.cpp), its corners' own green
    // circles lying inside: a ring about a corner lies outside them, and
    // outside the corner's pixel itself however far it is zoomed.
    const MATCH_RADIUS = 5;
    const CIRCLE_BAND = 4;  // pixels: the band about MATCH_RADIUS kept clear of the aids
    function ringOf(sideBySide, scale) {
      return Math.max(ringRadius, (sideBySide > 1 ? MATCH_RADIUS + CIRCLE_BAND / 2 + 0.5 : 1.5) * scale);
    }
    // Nothing drawn over the circles the viewer draws about matched corners
    // (a pixel wide about MATCH_RADIUS: the band cleared holds every pixel
    // of them whole), so that no aid hides them.
    function clearCircles({ context, at }) {
      const width = at.width / 2, centres = [];
      for (const [a, b] of matchesOf(stepRows())) {
        for (const [frame, index] of [[0, a], [1, b]]) {
          const corner = cornerOf(frame, index);
          if (corner) centres.push(cornerAt(corner[0], corner[1], frame, width));
        }
      }
      context.save();
      context.globalCompositeOperation = "destination-out";
      context.lineWidth = CIRCLE_BAND * at.scale;
      context.beginPath();
      strokeRings(context, centres, MATCH_RADIUS * at.scale, at.scale);
      context.stroke();
      context.restore();
    }
    // The rows of the step's table (matches or lines), or null until known.
    function stepRows() {
      const count = source.count(page.step);
      return count === null ? null : source.rows(page.step, 0, count);
    }
    const column = (name) => run.rows.columns.indexOf(name);
    // Each match row's corners: [corner of frame 0, corner of frame 1, row].
    function matchesOf(rows) {
      const [c1, c2] = [column("corner1"), column("corner2")];
      return (rows || []).map((row) => [row[c1], row[c2], row]);
    }
    // The colour each corner of a frame is circled in last, as the viewer
    // draws its matches in turn: corner index -> CSS colour.
    function circledColours(frame) {
      const colours = new Map();
      for (const [a, b, row] of matchesOf(stepRows())) colours.set(frame === 0 ? a : b, palette[row[colourColumn]]);
      return colours;
    }
    function drawCorners({ context, at }, sideBySide) {
      const step = source.aids(page.step);
      if (!step || !step.corners) return;
      const width = at.width / sideBySide;  // each frame's own width
      const radius = ringOf(sideBySide, at.scale);
      context.lineWidth = sideBySide > 1 ? 1 : 1.5;
      step.corners.slice(0, sideBySide).forEach((points, frame) => {
        // By colour: the frame's own, or where matched the match's.
        const circled = sideBySide > 1 ? circledColours(frame) : new Map(), byColour = new Map();
        for (let i = 0; i + 1 < points.length; i += 2) {
          const colour = circled.get(i / 2) || (frame === 0 ? "#00e5ff" : "#ffea00");
          if (!byColour.has(colour)) byColour.set(colour, []);
          byColour.get(colour).push(cornerAt(points[i], points[i + 1], frame, width));
        }
        for (const [colour, centres] of byColour) {
          context.strokeStyle = colour;
          context.beginPath();
          strokeRings(context, centres, radius, at.scale);
          context.stroke();
        }
      });
    }
    // The step's lines where the viewer paints them, all or the strongest.
    function drawLines({ context, at }) {
      const rows = stepRows();
      if (rows === null) return;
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
    // Each match's two corners joined across the pair's picture, from ring
    // to ring, in its colour: every match, or those of the findings marked.
    function drawJoins({ context, at }, marked) {
      const rows = stepRows();
      if (rows === null) return;
      const only = marked === null ? null : new Set(marked.flatMap((m) => matchRowsOf(m)));
      const gap = ringOf(2, at.scale);
      context.lineWidth = 1;
      matchesOf(rows).forEach(([, , row], index) => {
        if (only !== null && !only.has(index)) return;
        const [x0, y0] = cornerAt(row[column("x1")], row[column("y1")], 0, at.width / 2);
        const [x1, y1] = cornerAt(row[column("x2")], row[column("y2")], 1, at.width / 2);
        const length = Math.hypot(x1 - x0, y1 - y0) * at.scale;
        if (length <= 2 * gap) return;
        const [ux, uy] = [(x1 - x0) * at.scale / length, (y1 - y0) * at.scale / length];
        context.strokeStyle = palette[row[colourColumn]] || "#ffffff";
        context.beginPath();
        context.moveTo(x0 * at.scale + ux * gap, y0 * at.scale + uy * gap);
        context.lineTo(x1 * at.scale - ux * gap, y1 * at.scale - uy * gap);
        context.stroke();
      });
    }

    // --- Zoom and pan, the same for every picture of the page (the step's
    // and A's and B's): fitted (level 0), or level CSS pixels a picture
    // pixel (1, 2, 4, 8), each pixel a square of them (the pictures are
    // drawn nearest-neighbour, page.css, at whole pixels), about the
    // picture point (zoom.x, zoom.y), which lies at each frame's centre
    // where its picture leaves room. A drag pans; a double click goes from
    // fitted to 1:1 and back, Ctrl and the wheel (a pinch) or + and - zoom,
    // each about the point under the pointer.
    const ZOOMS = [0, 1, 2, 4, 8];
    const CLICK_PIXELS = 3;  // a press that moves less than this is a click, not a drag
    const zoom = { level: 0, x: null, y: null };
    let pointer = null;  // the figure the pointer is over and where: {f, clientX, clientY}
    page.zoom = zoom;
    function placeOf(f) {
      const img = f.img, width = img.naturalWidth, height = img.naturalHeight;
      if (!width || !height) return null;
      if (zoom.level === 0) {
        Object.assign(img.style, { left: "", top: "", width: "", height: "" });
        const scale = Math.min(img.clientWidth / width, img.clientHeight / height);
        return { left: img.offsetLeft + (img.clientWidth - width * scale) / 2,
                 top: img.offsetTop + (img.clientHeight - height * scale) / 2, width, height, scale };
      }
      const scale = zoom.level, frame = img.parentElement;
      // Centred where it fits, else its point at the frame's centre, held in.
      const along = (size, at, room) => Math.round(size * scale <= room ? (room - size * scale) / 2
        : Math.min(0, Math.max(room - size * scale, room / 2 - at * scale)));
      const left = along(width, zoom.x === null ? width / 2 : zoom.x, frame.clientWidth);
      const top = along(height, zoom.y === null ? height / 2 : zoom.y, frame.clientHeight);
      Object.assign(img.style, { left: `${left}px`, top: `${top}px`, width: `${width * scale}px`,
                                 height: `${height * scale}px` });
      return { left, top, width, height, scale };
    }
    // A point of the picture (x or y, in picture pixels) that can lie at the
    // frame's centre, at the zoom, for a picture size wide and room CSS
    // pixels to show it in.
    function heldIn(value, size, room) {
      const half = room / (2 * zoom.level);
      return size <= 2 * half ? size / 2 : Math.min(size - half, Math.max(half, value));
    }
    // Where a pointer at (clientX, clientY) is over f's picture, in picture
    // pixels, and in CSS pixels of its frame.
    function pointOf(f, clientX, clientY) {
      const frame = f.img.parentElement, box = frame.getBoundingClientRect();
      const fx = clientX - box.left - frame.clientLeft, fy = clientY - box.top - frame.clientTop;
      return { x: (fx - f.at.left) / f.at.scale, y: (fy - f.at.top) / f.at.scale, fx, fy };
    }
    // The zoom at level, the point under the pointer (given: a figure and a
    // pointer event's clientX and clientY; else the frames' centre) kept
    // where it is.
    function setZoom(level, f = null, at = null) {
      level = ZOOMS.includes(level) ? level : 0;
      const first = figures.find((g) => g.at);
      if (zoom.x === null && first) [zoom.x, zoom.y] = [first.at.width / 2, first.at.height / 2];
      if (level > 0 && f && f.at && at) {
        const frame = f.img.parentElement, p = pointOf(f, at.clientX, at.clientY);
        zoom.level = level;
        zoom.x = heldIn(p.x + (frame.clientWidth / 2 - p.fx) / level, f.at.width, frame.clientWidth);
        zoom.y = heldIn(p.y + (frame.clientHeight / 2 - p.fy) / level, f.at.height, frame.clientHeight);
      }
      zoom.level = level;
      document.body.classList.toggle("actual", level > 0);
      $("actual").checked = level > 0;
      $("zoom").value = String(level);
      placeLayers();
    }
    const nextZoom = (by) => ZOOMS[Math.min(ZOOMS.length - 1, Math.max(0, ZOOMS.indexOf(zoom.level) + by))];
    function viewFrame(f) {
      const frame = f.img.parentElement;
      let press = null;
      frame.tabIndex = -1;  // focused when pressed, so that the page's keys (+ and -) come from it
      frame.addEventListener("pointerdown", (e) => {
        if (e.button !== 0) return;
        e.preventDefault();  // no drag of the img itself, no selection
        frame.focus({ preventScroll: true });
        press = { x: e.clientX, y: e.clientY, zx: zoom.x, zy: zoom.y, moved: false };
        frame.setPointerCapture(e.pointerId);
      });
      frame.addEventListener("pointermove", (e) => {
        pointer = { f, clientX: e.clientX, clientY: e.clientY };
        if (!press) {
          hoverAt(f, e);
          return;
        }
        const dx = e.clientX - press.x, dy = e.clientY - press.y;
        press.moved = press.moved || Math.hypot(dx, dy) >= CLICK_PIXELS;
        if (!press.moved || zoom.level === 0 || !f.at) return;
        const [zx, zy] = [press.zx === null ? f.at.width / 2 : press.zx, press.zy === null ? f.at.height / 2 : press.zy];
        zoom.x = heldIn(zx - dx / zoom.level, f.at.width, frame.clientWidth);
        zoom.y = heldIn(zy - dy / zoom.level, f.at.height, frame.clientHeight);
        placeLayers();
      });
      frame.addEventListener("pointerup", (e) => {
        if (press && !press.moved) pick(f, e);
        press = null;
      });
      frame.addEventListener("pointerleave", () => {
        pointer = null;
        if (!press) hoverAt(null);
      });
      frame.addEventListener("dblclick", (e) => setZoom(zoom.level ? 0 : 1, f, e));
      frame.addEventListener("wheel", (e) => {
        if (!e.ctrlKey) return;  // the page scrolls
        e.preventDefault();
        setZoom(nextZoom(e.deltaY < 0 ? 1 : -1), f, e);
      }, { passive: false });
    }
    document.addEventListener("keydown", (e) => {
      const by = { "+": 1, "=": 1, "-": -1 }[e.key];
      if (by === undefined || e.ctrlKey || e.metaKey || e.altKey || e.target.matches("select, input:not([type=checkbox])"))
        return;
      e.preventDefault();
      setZoom(nextZoom(by), pointer && pointer.f, pointer);
    });

    // --- The findings marked: the one the pointer is on (a corner in a
    // picture, a row of the table) and the one picked by a click (in a
    // picture: its row brought into view, and what it is shown in the
    // inspector). A finding is {kind: "corner", frame, index} (frame 0 or
    // 1 of the step), {kind: "match", row} or {kind: "line", row} (the
    // index of its row in the step's table).
    const PICK_PIXELS = 8;  // CSS pixels from a mark that a click or the pointer still takes it
    let hovered = null, picked = null;
    const marks = () => [hovered, picked].filter((m) => m !== null);
    const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
    function hoverAt(f, e) {
      const found = f && f.at && cornerPictures.has(f.value) ? findingAt(f, e.clientX, e.clientY) : null;
      if (!same(found, hovered)) {
        hovered = found;
        drawAids();
      }
    }
    function unpick() {
      hovered = picked = null;
      showInspector();
    }
    // The match rows of a finding, by index.
    function matchRowsOf(finding) {
      if (finding.kind === "match") return [finding.row];
      if (finding.kind !== "corner") return [];
      const rows = [];
      matchesOf(stepRows()).forEach(([a, b], i) => { if ((finding.frame === 0 ? a : b) === finding.index) rows.push(i); });
      return rows;
    }
    function rowIndexOf(finding) {
      return finding.kind === "corner" ? (matchRowsOf(finding)[0] ?? null) : finding.row;
    }
    // The corner (x, y) of a frame of the step, from what the aids draw.
    function cornerOf(frame, index) {
      const step = source.aids(page.step), points = step && step.corners && step.corners[frame];
      return points && 2 * index + 1 < points.length ? [points[2 * index], points[2 * index + 1]] : null;
    }
    // What lies under a pointer at (clientX, clientY) in f's picture: the
    // nearest corner in a picture of corners, the nearest line where the
    // viewer paints its lines, the line of the cell in the vote picture;
    // within PICK_PIXELS, else null.
    function findingAt(f, clientX, clientY) {
      if (!f.at || f.paint !== paintAids) return null;
      const p = pointOf(f, clientX, clientY), reach = PICK_PIXELS / f.at.scale;
      let best = null, nearest = reach;
      const consider = (finding, distance) => {
        if (distance <= nearest) [best, nearest] = [finding, distance];
      };
      if (cornerPictures.has(f.value)) {
        const sideBySide = cornerPictures.get(f.value), step = source.aids(page.step);
        ((step && step.corners) || []).slice(0, sideBySide).forEach((points, frame) => {
          for (let i = 0; i + 1 < points.length; i += 2) {
            const [x, y] = cornerAt(points[i], points[i + 1], frame, f.at.width / sideBySide);
            consider({ kind: "corner", frame, index: i / 2 }, Math.hypot(p.x - x, p.y - y));
          }
        });
      } else if (f.value === aids.lines || f.value === votes.picture) {
        const angle = column("angle"), distance = column("distance");
        (stepRows() || []).forEach((row, i) => {
          if (f.value === votes.picture) {
            const cell = voteCell(row[angle], row[distance], votes);
            const dx = Math.max(cell.x - p.x, 0, p.x - cell.x - cell.width);
            const dy = Math.max(cell.y - p.y, 0, p.y - cell.y - cell.height);
            consider({ kind: "line", row: i }, Math.hypot(dx, dy));
          } else {
            const line = paintedLine(row[distance], row[angle], f.at.width, f.at.height, aids.radians_per_degree);
            if (line) consider({ kind: "line", row: i }, segmentDistance(p, line));
          }
        });
      }
      return best;
    }
    function segmentDistance(p, [x0, y0, x1, y1]) {
      const dx = x1 - x0, dy = y1 - y0, length = dx * dx + dy * dy;
      const t = length ? Math.min(1, Math.max(0, ((p.x - x0) * dx + (p.y - y0) * dy) / length)) : 0;
      return Math.hypot(p.x - (x0 + t * dx), p.y - (y0 + t * dy));
    }
    function pick(f, e) {
      picked = findingAt(f, e.clientX, e.clientY);
      const index = picked === null ? null : rowIndexOf(picked);
      showInspector();
      if (index !== null) {
        rowsPage = Math.floor(index / perPage);
        showRows(page.step);
        const tr = $("rows-table").tBodies[0].querySelector(`tr[data-row="${index}"]`);
        if (tr) tr.scrollIntoView({ block: "nearest" });
      } else {
        for (const tr of $("rows-table").tBodies[0].rows) tr.classList.remove("picked");
      }
      drawAids();
    }
    // A row of the table hovered: its finding marked in the pictures.
    $("rows-table").tBodies[0].addEventListener("pointerover", (e) => {
      const tr = e.target.closest("tr[data-row]");
      const found = tr ? { kind: run.rows.columns.includes("corner1") ? "match" : "line", row: Number(tr.dataset.row) } : null;
      if (!same(found, hovered)) {
        hovered = found;
        drawAids();
      }
    });
    $("rows-table").tBodies[0].addEventListener("pointerleave", () => {
      hovered = null;
      drawAids();
    });
    // The marks over f: a line thick where it is painted, a frame about its
    // vote cell; a match's corners and each corner's partners ringed, and
    // joined across the pair's picture.
    function drawMarked({ context, at }, f) {
      const rows = stepRows();
      context.lineWidth = 2;
      for (const mark of marks()) {
        context.strokeStyle = mark === picked ? "#ffffff" : "#ffea00";
        context.beginPath();
        if (mark.kind === "line" && rows && rows[mark.row]) {
          const row = rows[mark.row], angle = row[column("angle")], distance = row[column("distance")];
          if (f.value === aids.lines)
            strokeLines(context, [paintedLine(distance, angle, at.width, at.height, aids.radians_per_degree)], at.scale);
          if (f.value === votes.picture) {
            const cell = voteCell(angle, distance, votes);
            context.rect((cell.x - 1) * at.scale, (cell.y - 1) * at.scale, (cell.width + 2) * at.scale,
                         (cell.height + 2) * at.scale);
          }
        } else if (mark.kind !== "line" && cornerPictures.has(f.value)) {
          const sideBySide = cornerPictures.get(f.value), width = at.width / sideBySide;
          const corners = mark.kind === "corner" ? [[mark.frame, mark.index]] : [];
          for (const i of matchRowsOf(mark)) {
            const [a, b] = matchesOf(rows)[i];
            corners.push([0, a], [1, b]);
          }
          const centres = corners.filter(([frame]) => frame < sideBySide).map(([frame, index]) => {
            const corner = cornerOf(frame, index);
            return corner && cornerAt(corner[0], corner[1], frame, width);
          }).filter((c) => c !== null);
          strokeRings(context, centres, ringOf(sideBySide, at.scale) + 3, at.scale);
        }
        context.stroke();
      }
      if (cornerPictures.get(f.value) === 2 && $("aid-joins").value === "none") drawJoins({ context, at }, marks());
    }

    // --- The inspector: what the picked finding is, in the tables' terms:
    // a corner's place, its patch sum and its matches with theirs (and, in
    // a step whose data holds them, where the flow carried it and the step's
    // measures); a line's cell, its votes, and every other column its row has.
    function showInspector() {
      const box = $("inspect");
      const facts = picked === null ? null : picked.kind === "line" ? lineFacts(picked) : cornerFacts(picked);
      page.inspected = facts && { finding: picked, title: facts.title, facts: facts.facts };
      box.hidden = facts === null;
      if (facts === null) return;
      const list = document.createElement("dl");
      for (const [term, text, colour] of facts.facts) {
        const dt = document.createElement("dt"), dd = document.createElement("dd");
        dt.textContent = term;
        if (colour) {
          const swatch = document.createElement("span");
          swatch.className = "swatch";
          swatch.style.background = colour;
          dd.appendChild(swatch);
        }
        dd.append(text);
        list.append(dt, dd);
      }
      const title = document.createElement("h2");
      title.textContent = facts.title;
      box.replaceChildren(title, list);
    }
    const shownNumber = (n) => (Number.isInteger(n) ? String(n) : String(Number(n.toFixed(3))));
    function cornerFacts({ frame, index }) {
      const corner = cornerOf(frame, index), rows = stepRows();
      if (!corner || rows === null) return null;
      const frames = source.frames(page.step) || [];
      const own = frame === 0 ? ["x1", "y1", "sum1"] : ["x2", "y2", "sum2"];
      const other = frame === 0 ? ["corner2", "x2", "y2", "sum2"] : ["corner1", "x1", "y1", "sum1"];
      const matched = matchRowsOf({ kind: "corner", frame, index }).map((i) => rows[i]);
      const facts = [["at", `x ${shownNumber(corner[0])}, y ${shownNumber(corner[1])} (the pixel ` +
                              `${Math.trunc(corner[0])}, ${Math.trunc(corner[1])})`],
                     ["patch sum", matched.length ? String(matched[0][column(own[2])])
                                                  : "none in the step's tables, which give the matched corners' sums"]];
      for (const row of matched) {
        const [c, x, y, sum] = other.map((name) => row[column(name)]);
        facts.push([`matched with corner ${c} of frame ${frames[1 - frame] ?? 2 - frame}`,
                    `at x ${shownNumber(x)}, y ${shownNumber(y)}, patch sum ${sum} ` +
                    `(${Math.abs(sum - row[column(own[2])])} apart), circled in colour ${row[colourColumn]}`,
                    palette[row[colourColumn]]]);
      }
      if (matched.length === 0) facts.push(["matched with", "no corner of the other frame"]);
      const step = source.aids(page.step);
      const carried = frame === 0 && step.carried && step.carried[index];
      if (carried) facts.push(["carried by the flow to", `x ${shownNumber(carried[0])}, y ${shownNumber(carried[1])}`]);
      return { title: `Corner ${index} of frame ${frames[frame] ?? frame + 1}`, facts: facts.concat(measureFacts(step)) };
    }
    function lineFacts({ row: index }) {
      const rows = stepRows(), row = rows && rows[index];
      if (!row) return null;
      const units = { angle: "\u00b0", distance: " px" };
      const facts = run.rows.columns.filter((name) => name !== "step" && name !== "frame")
        .map((name) => [name, `${shownNumber(row[column(name)])}${units[name] || ""}`]);
      facts.push(["drawn", `above ${votes.threshold} votes, painted upside down from the edges that voted`]);
      return { title: `Line at ${row[column("angle")]}\u00b0, ${row[column("distance")]} px`,
               facts: facts.concat(measureFacts(source.aids(page.step))) };
    }
    // The step's measures, where its data holds them: the step's own (the
    // live source's), or the run's figures of them.
    function measureFacts(step) {
      const measures = step && step.measures ? Object.entries(step.measures)
        : (run.measures || []).map((m) => [m.name, (source.figure(m.name) || [])[page.step - 1]]);
      return measures.filter(([, value]) => value !== undefined).map(([name, value]) =>
        [`the step's ${name}`, value === null || Number.isNaN(value) ? "empty" : shownNumber(value)]);
    }

    // --- The line viewer's picture says how many lines it painted; where
    // that many cover much of the frame, the aids that leave it readable
    // are offered beside it.
    const CROWDED_LINES = 100;
    const OFFERED_STRONGEST = 50;
    function showLinesNote() {
      const f = byPicture.get(aids.lines);
      if (!f) return;
      if (!f.note) {
        f.note = document.createElement("div");
        f.note.className = "lines-note";
        f.note.innerHTML = '<span class="painted"></span> <button type="button" class="thin-strongest"></button>';
        f.note.querySelector("button").addEventListener("click", () => {
          aidBoxes.lines.checked = true;
          $("aid-strongest").value = OFFERED_STRONGEST;
          drawAids();
        });
        f.title.after(f.note);
      }
      const count = source.count(page.step);
      f.note.querySelector(".painted").textContent = count === null ? "" :
        `${count.toLocaleString("en-US")} line${count === 1 ? "" : "s"} painted`;
      const button = f.note.querySelector("button");
      button.textContent = `draw only the strongest ${OFFERED_STRONGEST}, one pixel wide`;
      button.hidden = count === null || count <= CROWDED_LINES || aidBoxes.lines.checked;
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
        span.style[side] = `${place * at.scale + (side === "top" ? at.offsetY : at.offsetX)}px`;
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
      showLinesNote();
      for (const f of figures) if (f.paint) f.paint(f);
    }

    makePlots();
    showStripChoices();
    showWorstChoices();
    show(source.address.read());

    // What the explorer builds on: the figures and their layers, the step
    // shown, and the page told of what its source has learnt.
    return {
      get step() { return page.step; },
      show,
      figure,
      drawPicture,
      canvasOf,
      placeLayers,
      // The source has more of the step shown (the live source's answer);
      // its rows too, unless told not (a preview's, shown while a slider
      // moves, whose rows are left for the exact step's).
      refresh(rows = true) {
        unpick();
        drawStep();
        if (rows) showRows(page.step);
        showFigures(page.step);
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
        showWorstChoices();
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
        drawWorst();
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
