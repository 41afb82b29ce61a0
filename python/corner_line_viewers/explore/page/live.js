// The explorer's server as the source of the export's page (page.js): the
// access token, the one function every request to /api/ goes through, and
// the steps asked for, one request in flight and only the latest state
// wanted remembered, so that dragging a slider never queues stale work;
// each answer's pictures fetched and decoded off the page's thread (the
// next request already out), previews while a slider moves, and the answer
// given the shape the export's files give a step. Plain JavaScript, no
// framework.
window.exploreLive = (function () {
  "use strict";

  const TOKEN_KEY = "explore-token";  // in sessionStorage: the tab's own
  const TOKEN_HEADER = "X-Explore-Token";
  const KEPT_RESULTS = 4;  // answers kept for A and B and the one before (the server keeps 6)
  const KEPT_PREVIEWS = 2;  // previews kept apart, so that a drag's pass none of those out
  const KEPT_DESCRIPTIONS = 8;

  // Every request to the server's /api/, with the token the tab holds.
  function api(path, options = {}) {
    const headers = Object.assign({ Accept: "application/json" }, options.headers);
    const token = sessionStorage.getItem(TOKEN_KEY);
    if (token !== null) headers[TOKEN_HEADER] = token;
    return fetch(path, Object.assign({}, options, { headers }));
  }
  async function json(path, options) {
    const response = await api(path, options);
    return { status: response.status, body: await response.json() };
  }

  // The token, from the address the page was opened at: #token=T kept as
  // it is, or #code=C redeemed for one; either taken out of the address,
  // the rest of it (#step=K&...) left as it was.
  async function takeToken() {
    const parts = location.hash.replace(/^#/, "").split("&");
    const given = (name) => {
      const part = parts.find((p) => p.startsWith(`${name}=`));
      return part === undefined ? null : decodeURIComponent(part.slice(name.length + 1));
    };
    const token = given("token"), code = given("code");
    if (token === null && code === null) return;
    const rest = parts.filter((p) => !p.startsWith("token=") && !p.startsWith("code=")).join("&");
    history.replaceState(null, "", rest ? `#${rest}` : location.pathname + location.search);
    if (token !== null) sessionStorage.setItem(TOKEN_KEY, token);
    if (code === null) return;
    const { status, body } = await json("/api/redeem", {
      method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ code }),
    });
    if (status !== 200 || typeof body.token !== "string") throw new Error(body.error || `the code was refused (${status})`);
    sessionStorage.setItem(TOKEN_KEY, body.token);
  }

  // Pictures by their address, fetched once and decoded off the page's
  // thread (createImageBitmap, its pixels as the file holds them): an
  // address names a picture's bytes, so one address is always one picture.
  const DECODING = { colorSpaceConversion: "none", premultiplyAlpha: "none" };
  const pictures = new Map();  // address -> a promise of its ImageBitmap
  function bitmapOf(path) {
    if (!pictures.has(path)) {
      pictures.set(path, api(path, { headers: { Accept: "image/*" } }).then(async (response) => {
        if (!response.ok) throw new Error(`${path}: answered ${response.status}`);
        return decoded(await response.blob());
      }));
    }
    return pictures.get(path);
  }
  // The decoders: workers that each decode on a thread of their own, side by
  // side, where the page's own createImageBitmap calls take turns (a 1080p
  // line step's 15 pieces in 10 to 11 ms against 17 to 19); the bitmap is
  // handed back, not copied. Without workers, the page's own call.
  const DECODERS = 2;
  const DECODER = `onmessage = async (e) => {
    try {
      const bitmap = await createImageBitmap(e.data.blob, ${JSON.stringify(DECODING)});
      postMessage({ id: e.data.id, bitmap }, [bitmap]);
    } catch (error) {
      postMessage({ id: e.data.id, error: String(error) });
    }
  };`;
  let decoders = null, asked = 0;
  const decoding = new Map();  // id -> [resolve, reject]
  function decoded(blob) {
    if (typeof Worker === "undefined") return createImageBitmap(blob, DECODING);
    if (decoders === null) {
      const source = URL.createObjectURL(new Blob([DECODER], { type: "text/javascript" }));
      decoders = Array.from({ length: DECODERS }, () => {
        const worker = new Worker(source);
        worker.onmessage = ({ data }) => {
          const [resolve, reject] = decoding.get(data.id);
          decoding.delete(data.id);
          if (data.bitmap) resolve(data.bitmap);
          else reject(new Error(`a picture could not be decoded: ${data.error}`));
        };
        return worker;
      });
    }
    const id = ++asked;
    return new Promise((resolve, reject) => {
      decoding.set(id, [resolve, reject]);
      decoders[id % DECODERS].postMessage({ id, blob });
    });
  }
  // Lets go of the pictures no answer kept holds (a canvas keeps its own
  // copy of what was drawn in it).
  function release(kept) {
    const held = new Set(kept.flatMap((answer) => Object.values(answer.pictures || {}).flat()));
    for (const [path, bitmap] of pictures)
      if (!held.has(path)) {
        pictures.delete(path);
        bitmap.then((b) => b.close(), () => {});
      }
  }

  // A step's answer of /api/step in the shape the export's files give it:
  // its pictures decoded, as page.js draws them ({pieces, width, height,
  // preview, address}: the pieces' bitmaps top to bottom, a preview's one
  // scaled to the full picture's size; address, its pieces' addresses), its
  // rows in the order of the table the
  // export writes (matches come in it; lines come [distance, angle, votes]),
  // what the aids draw of it (and the inspector shows: its measures) and its
  // frames.
  async function shaped(answer, run) {
    const names = Object.keys(answer.pictures);
    const bitmaps = await Promise.all(names.map((name) => Promise.all(answer.pictures[name].map(bitmapOf))));
    const drawn = names.map((name, i) => {
      const pieces = bitmaps[i], preview = answer.preview && name in answer.sizes;  // the vote picture is exact
      const [width, height] = name in answer.sizes ? answer.sizes[name] : [pieces[0].width, pieces[0].height];
      return [name, { pieces, width, height, preview, address: answer.pictures[name].join(" ") }];
    });
    const named = (values) => run.rows.columns.map((name) => values[name]);
    const rows = answer.lines
      ? answer.lines.map(([distance, angle, votes]) =>
        named({ step: answer.step, frame: answer.frames[0], angle, distance, votes }))
      : answer.matches;
    const aids = answer.lines ? { most: answer.most } : { corners: [answer.corners1.flat(), answer.corners2.flat()] };
    aids.measures = answer.measures;  // where the step has them
    return Object.assign({}, answer, { drawn: Object.fromEntries(drawn), rows, aids });
  }

  // The page's source over the server, at the state the explorer keeps:
  // run, the page's description at the settings first shown; hooks:
  // settings() the current ones, wanted() the [step, settings, preview]
  // to have (the one shown first; preview: a preview will do, the slider
  // still moving), moving() whether a slider moves, query(settings) their
  // text in a request,
  // answered() told when an answer or a description comes, status(text),
  // total(steps) where the video ends before its count, unreachable() where
  // the server does not answer at all, moved(step) and address as page.js
  // takes them; counts gets requests and overtaken.
  function source(run, hooks, counts) {
    const results = new Map();       // step|query -> shaped answer, or {failed}
    const previews = new Map();      // step|query -> shaped answer of previews
    const descriptions = new Map();  // query -> the page's description, or {failed}
    descriptions.set(hooks.query(hooks.settings()), run);
    const keyOf = (step, settings) => `${step}|${hooks.query(settings)}`;
    // The exact answer, or else a preview of it.
    const bestOf = (key) => results.get(key) || previews.get(key);
    // The step's answer at the current settings, or the one the page chose
    // to show of it (a drag's latest, at settings it has moved on from).
    const answerOf = (step) => {
      const answer = bestOf(keyOf(step, hooks.settings()));
      if (answer && !answer.failed) return answer;
      return live.showing && live.showing.step === step ? live.showing : null;
    };
    const live = {
      run,
      empty: "This video holds no step: it is too short for one.",
      figures: {},  // the plots' pass's, by column
      counting: null,  // while the pass counts them: {done, total} steps
      figure: (name) => live.figures[name],
      drawn: true,  // pictures handed over decoded, to be drawn
      showing: null,  // the answer the page shows, set by the page
      picture: (name, step) => (answerOf(step) ? answerOf(step).drawn[name] : null),
      frames: (step) => (answerOf(step) ? answerOf(step).frames
        : live.run.frames.map((name) => (live.figures[name] || [])[step - 1])),
      count: (step) => (answerOf(step) ? answerOf(step).rows.length : null),
      rows: (step, from, end) => (answerOf(step) ? answerOf(step).rows.slice(from, end) : null),
      aids: (step) => (answerOf(step) ? answerOf(step).aids : null),
      // A step's counts and measures (null where empty) at settings, or
      // null until its answer comes; the step shown's at the current ones.
      figuresAt(step, settings) {
        const answer = results.get(keyOf(step, settings));
        return answer && !answer.failed ? Object.assign({}, answer.counts, answer.measures) : null;
      },
      stepFigures: (step) => live.figuresAt(step, hooks.settings()),
      moved: hooks.moved,
      address: hooks.address,
      // The answer for a step at settings (exact, else a preview), or
      // undefined until one comes.
      answer: (step, settings) => bestOf(keyOf(step, settings)),
      // The answer that came last, where it is of the step: what a drag
      // shows while the settings it asks for move on.
      latest: (step) => (latest && latest.step === step ? latest : null),
      description: (settings) => descriptions.get(hooks.query(settings)),
      // What is wanted asked for; the page's description too, but not while
      // a slider moves (a drag's pictures are shown under the last one).
      ask() {
        pump();
        if (!hooks.moving()) describe();
      },
    };
    function keep(map, key, value, most) {
      map.delete(key);
      map.set(key, value);
      while (map.size > most) map.delete(map.keys().next().value);
    }
    // One step request in flight; the next one goes out as soon as its
    // answer is in, while that answer's pictures are still fetched and
    // decoded (shaping: key, with "|preview" for a preview, -> its answer).
    let inFlight = false, seq = 0, latest = null;
    const shaping = new Map();
    const has = (key, preview) => results.has(key) || shaping.has(key)
      || (preview && (previews.has(key) || shaping.has(`${key}|preview`)));
    async function pump() {
      if (inFlight) return;
      const next = hooks.wanted().find(([step, settings, preview]) => !has(keyOf(step, settings), preview));
      if (!next) return;
      const [step, settings, preview] = next;
      const key = keyOf(step, settings), mine = ++seq;
      inFlight = true;
      counts.requests += 1;
      let asked;
      try {
        asked = await json(`/api/step?step=${step}&seq=${mine}&` + (preview ? "preview=1&" : "") + hooks.query(settings));
      } catch (error) {
        // fetch's TypeError: no answer at all, the server is gone, and
        // asking again would only fail again.
        inFlight = false;
        if (error instanceof TypeError) hooks.unreachable();
        else hooks.status(`step ${step}: ${error}`);
        return;
      }
      inFlight = false;
      const { status, body } = asked;
      if (status === 200) {
        const shapingKey = preview ? `${key}|preview` : key;
        shaping.set(shapingKey, body);
        pump();
        try {
          const answer = Object.assign(await shaped(body, live.run), { asked: settings, seq: mine });
          keep(preview ? previews : results, key, answer, preview ? KEPT_PREVIEWS : KEPT_RESULTS);
          if (latest === null || latest.seq < mine) latest = answer;
          hooks.status("");
        } catch (error) {
          if (error instanceof TypeError) {
            hooks.unreachable();
            return;
          }
          hooks.status(`step ${step}: ${error}`);
        } finally {
          shaping.delete(shapingKey);
          release([...results.values(), ...previews.values(), ...shaping.values()]);
        }
      } else if (status === 416 && Number.isInteger(body.steps)) {
        hooks.total(body.steps);  // the video ends before the frames it announced
      } else if (status === 409) {  // overtaken by another client's request: nothing to show
        counts.overtaken += 1;
      } else {
        hooks.status(body.error || `step ${step}: answered ${status}`);
        keep(results, key, { failed: body.error || String(status) }, KEPT_RESULTS);
      }
      hooks.answered();
      pump();
    }
    // The page's description at the current settings, asked for once.
    let describing = false;
    async function describe() {
      const query = hooks.query(hooks.settings());
      if (describing || descriptions.has(query)) return;
      describing = true;
      try {
        const { status, body } = await json(`/api/page?${query}`);
        if (status !== 200) hooks.status(body.error || `page: answered ${status}`);
        keep(descriptions, query, status === 200 ? body : { failed: body.error || String(status) }, KEPT_DESCRIPTIONS);
      } catch (error) {
        describing = false;
        hooks.unreachable();
        return;
      }
      describing = false;
      hooks.answered();
      describe();  // the settings may have moved on meanwhile
    }
    return live;
  }

  return { api, json, takeToken, source };
})();
