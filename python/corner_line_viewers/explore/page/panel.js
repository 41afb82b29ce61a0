// The explorer's settings panel (explore.js places it and keeps the
// settings): for each setting a slider over the span a person tunes it in
// (sliders.py gives each span, its unit and where its scale turns
// logarithmic), a box that takes the whole range, a checkbox for a flag, a
// list for a choice; the default marked and a reset. A drag puts the value
// where the pointer is, Shift held moves it a unit a pixel from there, the
// keys a unit a press. A value out of range is refused in viewer-export's
// words beside its field, the settings left as they were. Plain
// JavaScript, no framework.
window.explorePanel = (function () {
  "use strict";

  // A slider whose span is this many units or fewer has a place a unit;
  // others have PLACES places along their scale.
  const MOST_UNIT_PLACES = 10000;
  const PLACES = 1000;
  // A drag this close to the default's mark, in CSS pixels, takes the default.
  const SNAP_PIXELS = 4;
  // Page Up and Page Down move a slider this share of its length.
  const PAGE_SHARE = 0.1;
  // A number as viewer-export reads one (C++'s from_chars): no sign of +, no spaces.
  const NUMBER = /^-?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][-+]?[0-9]+)?$/;

  // An upper bound that hangs on another setting (the server's high_of: the
  // bound for each of that one's values); settings null: the table's own.
  function highOf(row, settings, valueOf) {
    if (settings === null || !row.high_of) return row.high;
    const high = row.high_of.highs[String(valueOf(row.high_of.setting, settings))];
    return high === undefined ? row.high : high;
  }

  // A setting's value read from text as viewer-export reads --set NAME=TEXT:
  // {value}, or {refusal} in its words ("NAME must be RANGE (got TEXT)"); a
  // bound that hangs on another setting is checked against settings (null:
  // only against the widest it can be).
  function read(row, text, settings, valueOf) {
    const refused = (range) => ({ refusal: `${row.name} must be ${range} (got ${text})` });
    if (row.kind === "flag") return text === "true" || text === "false" ? { value: text === "true" } : refused(row.range);
    const value = NUMBER.test(text) ? Number(text) : NaN;
    if (!Number.isFinite(value)) return refused(row.range);
    if (row.kind === "choice") return row.choices.includes(value) ? { value } : refused(row.range);
    if (row.kind === "whole" && !Number.isInteger(value)) return refused(row.range);
    if (row.low !== null && (row.low_open ? value <= row.low : value < row.low)) return refused(row.range);
    if (row.high !== null && value > row.high) return refused(row.range);
    const high = highOf(row, settings, valueOf);
    if (high !== null && value > high) return refused(`${row.range} (${high} here)`);
    return { value };
  }

  // A slider's scale over [low, high]: a place from 0 to 1 and the value it
  // stands for. Even where knee is null; else even over
  // sign(v - origin) ln(1 + |v - origin| / knee), origin being 0 where the
  // span holds it, else its low end.
  function scaleOf(low, high, knee) {
    const origin = Math.min(high, Math.max(low, 0));
    const stretch = (d) => (knee ? Math.sign(d) * Math.log1p(Math.abs(d) / knee) : d);
    const unstretch = (s) => (knee ? Math.sign(s) * knee * Math.expm1(Math.abs(s)) : s);
    const from = stretch(low - origin), to = stretch(high - origin);
    const length = to - from || 1;
    return {
      low, high,
      value: (place) => origin + unstretch(from + Math.min(1, Math.max(0, place)) * length),
      place: (value) => (stretch(Math.min(high, Math.max(low, value)) - origin) - from) / length,
    };
  }

  // The panel over the server's settings rows; hooks: settings() the
  // current ones (those changed), valueOf(name, settings), set(name, value,
  // slid) a value taken (slid: by its slider, "drag" where by a pointer held
  // on it), released() a slider let go, resetAll().
  function make(rows, hooks) {
    const controls = new Map();  // name -> {element, inputs, refusal, slider}
    let answer = null;  // the step's answer at the current settings, whose findings size some spans

    // The slider's span at these settings: its own, the one the others'
    // values give, or the step's; then widened to hold the default.
    function spanOf(row, settings) {
      const slider = row.slider;
      let low = slider.low !== null ? slider.low : row.low, high = slider.high !== null ? slider.high : row.high;
      if (slider.by) {
        const key = slider.by.settings.map((name) => String(hooks.valueOf(name, settings))).join(",");
        [low, high] = slider.by.spans[key] || [low, high];
      }
      if (slider.from_step) {
        const given = answer && answer.spans && answer.spans[slider.from_step];
        [low, high] = given || [low, null];
      }
      if (row.high_of) high = Math.min(high === null ? Infinity : high, highOf(row, settings, hooks.valueOf));
      if (high === null || !Number.isFinite(high)) high = Math.max(2 * row.default, low + 100 * slider.unit);
      return { low: Math.min(low, row.default), high: Math.max(high, row.default) };
    }
    // A value on the slider's scale made one the setting takes: to its
    // unit, within its range.
    function rounded(row, value) {
      const unit = row.slider.unit;
      let v = Number((Math.round(value / unit) * unit).toPrecision(12));
      if (row.low !== null) v = Math.max(row.low_open ? row.low + unit : row.low, v);
      if (row.high !== null) v = Math.min(highOf(row, hooks.settings(), hooks.valueOf), v);
      return v;
    }

    function sliderOf(row) {
      const input = document.createElement("input");
      input.type = "range";
      input.setAttribute("aria-label", row.name);
      const mark = document.createElement("span");
      mark.className = "default-mark";
      mark.title = `the viewer's own value, ${row.default}`;
      const track = document.createElement("div");
      track.className = "track";
      track.append(input, mark);
      const slider = { row, input, mark, track, scale: null, direct: false };
      // Laid out along the span at the current settings: a place a unit
      // where there are few units, so that the input's value is the
      // setting's; else PLACES places along the scale.
      slider.layOut = () => {
        const { low, high } = spanOf(row, hooks.settings());
        slider.scale = scaleOf(low, high, row.slider.knee);
        const units = (high - low) / row.slider.unit;
        slider.direct = !row.slider.knee && units <= MOST_UNIT_PLACES;
        Object.assign(input, slider.direct ? { min: low, max: high, step: String(row.slider.unit) }
                                           : { min: 0, max: PLACES, step: "1" });
        mark.style.left = `calc((100% - var(--thumb)) * ${slider.fraction(row.default)})`;
      };
      slider.fraction = (value) => slider.scale.place(value);
      slider.valueAtPlace = () => (slider.direct ? Number(input.value) : slider.scale.value(Number(input.value) / PLACES));
      slider.show = (value) => {
        input.value = slider.direct ? Math.min(Number(input.max), Math.max(Number(input.min), value))
                                    : Math.round(slider.fraction(value) * PLACES);
      };
      // Where a pointer at clientX puts the value: the thumb's centre
      // under it, the default taken when near its mark; the slider's box and
      // thumb as a drag found them when it began (read at each move, they
      // would lay the page out again each time).
      slider.measure = () => ({ box: input.getBoundingClientRect(),
                                thumb: parseFloat(getComputedStyle(input).getPropertyValue("--thumb")) || 0 });
      slider.valueAt = (clientX, { box, thumb } = slider.measure()) => {
        const place = (clientX - box.left - thumb / 2) / Math.max(1, box.width - thumb);
        const near = Math.abs(place - slider.fraction(row.default)) * (box.width - thumb) <= SNAP_PIXELS;
        return near ? row.default : rounded(row, slider.scale.value(place));
      };
      drag(slider);
      input.addEventListener("input", () => take(row, rounded(row, slider.valueAtPlace()), true));
      input.addEventListener("keydown", (e) => nudge(slider, e));
      return slider;
    }
    // A drag puts the value where the pointer is; with Shift held it moves
    // from there (from the value as it is, where Shift is held as the drag
    // starts) a unit for each CSS pixel the pointer moves.
    function drag(slider) {
      const { input, row } = slider;
      let dragging = false;
      let fine = null, last = null;  // where Shift was pressed ({x, value}) and the pointer last was
      let measured = null;  // the slider's box and thumb as the drag began
      const follow = (e) => {
        if (e.shiftKey && fine === null) fine = { x: last === null ? e.clientX : last, value: valueNow(row) };
        if (!e.shiftKey) fine = null;
        last = e.clientX;
        take(row, fine ? rounded(row, fine.value + Math.round(e.clientX - fine.x) * row.slider.unit)
                       : slider.valueAt(e.clientX, measured), "drag");
      };
      input.addEventListener("pointerdown", (e) => {
        if (e.button !== 0) return;
        e.preventDefault();  // the browser's own drag moves by places, not units
        input.focus();
        input.setPointerCapture(e.pointerId);
        dragging = true;
        fine = last = null;
        measured = slider.measure();
        follow(e);
      });
      input.addEventListener("pointermove", (e) => { if (dragging && (e.buttons & 1)) follow(e); });
      for (const type of ["pointerup", "pointercancel"]) {
        input.addEventListener(type, () => {
          dragging = false;
          hooks.released();
        });
      }
    }
    function nudge(slider, e) {
      const { row } = slider, value = valueNow(row), unit = row.slider.unit, at = slider.fraction(value);
      const moves = {
        ArrowRight: value + unit, ArrowUp: value + unit, ArrowLeft: value - unit, ArrowDown: value - unit,
        PageUp: slider.scale.value(at + PAGE_SHARE), PageDown: slider.scale.value(at - PAGE_SHARE),
        Home: slider.scale.low, End: slider.scale.high,
      };
      if (!(e.key in moves)) return;
      e.preventDefault();
      take(row, rounded(row, moves[e.key]), true);
    }

    function valueNow(row) { return hooks.valueOf(row.name, hooks.settings()); }
    function take(row, value, slid = false) {
      clearRefusal(row.name);
      if (value !== valueNow(row)) hooks.set(row.name, value, slid);
      else show();  // the thumb back where the value is
    }

    function inputsOf(row) {
      if (row.kind === "flag") {
        const box = document.createElement("input");
        box.type = "checkbox";
        box.setAttribute("aria-label", row.name);
        box.addEventListener("input", () => take(row, box.checked));
        return { inputs: [box], slider: null };
      }
      if (row.kind === "choice") {
        const list = document.createElement("select");
        list.setAttribute("aria-label", row.name);
        for (const choice of row.choices) {
          const option = document.createElement("option");
          option.value = choice;
          option.textContent = choice === row.default ? `${choice} (default)` : String(choice);
          list.appendChild(option);
        }
        list.addEventListener("input", () => take(row, Number(list.value)));
        return { inputs: [list], slider: null };
      }
      const number = document.createElement("input");
      number.type = "number";
      number.step = row.kind === "whole" ? "1" : "any";
      number.setAttribute("aria-label", `${row.name}, any value of its range`);
      if (row.low !== null) number.min = row.low;
      if (row.high !== null) number.max = row.high;
      // A box is read when its text is whole: on change, not at each key.
      number.addEventListener("change", () => {
        const given = read(row, number.value, Object.assign({}, hooks.settings(), { [row.name]: number.value }),
                           hooks.valueOf);
        if (given.refusal) {
          number.value = valueNow(row);
          refuse(row.name, given.refusal);
        } else {
          take(row, given.value);
        }
      });
      const slider = row.slider ? sliderOf(row) : null;
      return { inputs: slider ? [slider.input, number] : [number], slider, number };
    }

    for (const row of rows) {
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
      reset.addEventListener("click", () => take(row, row.default));
      const mark = document.createElement("span");
      mark.className = "default";
      mark.textContent = `default ${row.default}`;
      head.append(name, mark, reset);
      const made = inputsOf(row);
      const line = document.createElement("div");
      line.className = "row";
      line.append(...(made.slider ? [made.number] : made.inputs));
      const range = document.createElement("span");
      range.className = "range";
      range.textContent = row.range;
      line.append(range);
      const refusal = document.createElement("div");
      refusal.className = "refusal";
      refusal.setAttribute("role", "alert");
      refusal.hidden = true;
      const help = document.createElement("div");
      help.className = "help";
      help.textContent = row.help;
      element.append(head, ...(made.slider ? [made.slider.track] : []), line, refusal, help);
      controls.set(row.name, { element, inputs: made.inputs, refusal, slider: made.slider });
    }

    function refuse(name, words) {
      const { refusal } = controls.get(name);
      refusal.textContent = words;
      refusal.hidden = false;
    }
    function clearRefusal(name) {
      const { refusal } = controls.get(name);
      refusal.textContent = "";
      refusal.hidden = true;
    }
    // Every control showing the current settings, each slider laid out
    // along its span at them.
    function show() {
      const settings = hooks.settings();
      for (const row of rows) {
        const { element, inputs, slider } = controls.get(row.name);
        const value = hooks.valueOf(row.name, settings);
        element.classList.toggle("changed", row.name in settings);
        if (slider) slider.layOut();
        for (const input of inputs) {
          if (input.type === "checkbox") input.checked = value;
          else if (input === (slider && slider.input)) slider.show(value);
          else if (document.activeElement !== input) input.value = value;
        }
      }
    }
    return {
      elements: () => [...controls.values()].map((c) => c.element),
      show,
      refuse,
      clearRefusal,
      clearRefusals() { for (const name of controls.keys()) clearRefusal(name); },
      // The step's answer at the current settings: the spans its findings give.
      answered(given) {
        answer = given;
        show();
      },
      // A slider's place (0 to 1) of a value, and its span: what the page's
      // tests aim a drag by.
      sliders: Object.fromEntries(rows.filter((r) => r.slider).map((r) => [r.name, {
        fraction: (value) => controls.get(r.name).slider.fraction(value),
        span: () => ({ low: controls.get(r.name).slider.scale.low, high: controls.get(r.name).slider.scale.high }),
      }])),
    };
  }

  return { make, read, highOf };
})();
