// The explorer's server as the source of the export's page (page.js): the
// access token, the one function every request to /api/ goes through, and
// the steps asked for, one request in flight and only the latest state
// wanted remembered, so that dragging a slider never queues stale work;
// each answer's pictures fetched as blobs, and the answer given the shape
// the export's files give a step. Plain JavaScript, no framework.
window.exploreLive = (function () {
  "use strict";

  const TOKEN_KEY = "explore-token";  // in sessionStorage: the tab's own
  const TOKEN_HEADER = "X-Explore-Token";
  const KEPT_RESULTS = 4;  // answers kept for A and B and the one before (the server keeps 6)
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

  // Pictures by their address, fetched once as blobs: an address names a
  // picture's bytes, so one address is always one picture.
  const pictures = new Map();  // address -> {url: its object URL once fetched, ready: a promise of it}
  function pictureUrl(path) {
    if (!pictures.has(path)) {
      const entry = { url: null };
      entry.ready = api(path, { headers: { Accept: "image/png" } }).then(async (response) => {
        if (!response.ok) throw new Error(`${path}: answered ${response.status}`);
        entry.url = URL.createObjectURL(await response.blob());
        return entry.url;
      });
      pictures.set(path, entry);
    }
    return pictures.get(path).ready;
  }
  // The server's address of a picture given as an object URL, or null.
  function addressOf(url) {
    for (const [path, entry] of pictures) if (entry.url === url) return path;
    return null;
  }
  // Lets go of the pictures no answer kept holds and no img shows.
  function release(kept) {
    const held = new Set(kept.flatMap((answer) => Object.values(answer.pictures || {})));
    const shown = new Set([...document.images].map((img) => img.src));
    for (const [path, entry] of pictures)
      if (!held.has(path) && entry.url !== null && !shown.has(entry.url)) {
        URL.revokeObjectURL(entry.url);
        pictures.delete(path);
      }
  }

  // A step's answer of /api/step in the shape the export's files give it:
  // its pictures as object URLs, its rows in the order of the table the
  // export writes (matches come in it; lines come [distance, angle, votes]),
  // what the aids draw of it (and the inspector shows: its measures) and its
  // frames.
  async function shaped(answer, run) {
    const names = Object.keys(answer.pictures);
    const urls = await Promise.all(names.map((name) => pictureUrl(answer.pictures[name])));
    const named = (values) => run.rows.columns.map((name) => values[name]);
    const rows = answer.lines
      ? answer.lines.map(([distance, angle, votes]) =>
        named({ step: answer.step, frame: answer.frames[0], angle, distance, votes }))
      : answer.matches;
    const aids = answer.lines ? { most: answer.most } : { corners: [answer.corners1.flat(), answer.corners2.flat()] };
    aids.measures = answer.measures;  // where the step has them
    return Object.assign({}, answer, { urls: Object.fromEntries(names.map((name, i) => [name, urls[i]])), rows, aids });
  }

  // The page's source over the server, at the state the explorer keeps:
  // run, the page's description at the settings first shown; hooks:
  // settings() the current ones, wanted() the [step, settings] pairs to
  // have (the one shown first), query(settings) their text in a request,
  // answered() told when an answer or a description comes, status(text),
  // total(steps) where the video ends before its count, unreachable() where
  // the server does not answer at all, moved(step) and address as page.js
  // takes them; counts gets requests and overtaken.
  function source(run, hooks, counts) {
    const results = new Map();       // step|query -> shaped answer, or {failed}
    const descriptions = new Map();  // query -> the page's description, or {failed}
    descriptions.set(hooks.query(hooks.settings()), run);
    const keyOf = (step, settings) => `${step}|${hooks.query(settings)}`;
    const answerOf = (step) => {
      const answer = results.get(keyOf(step, hooks.settings()));
      return answer && !answer.failed ? answer : null;
    };
    const live = {
      run,
      empty: "This video holds no step: it is too short for one.",
      figures: {},  // the plots' pass's, by column
      counting: null,  // while the pass counts them: {done, total} steps
      figure: (name) => live.figures[name],
      picture: (name, step) => (answerOf(step) ? answerOf(step).urls[name] : null),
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
      // The answer for a step at settings, or undefined until it comes.
      answer: (step, settings) => results.get(keyOf(step, settings)),
      description: (settings) => descriptions.get(hooks.query(settings)),
      ask() {
        pump();
        describe();
      },
    };
    function keep(map, key, value, most) {
      map.delete(key);
      map.set(key, value);
      while (map.size > most) map.delete(map.keys().next().value);
    }
    let inFlight = false, seq = 0;
    async function pump() {
      if (inFlight) return;
      const next = hooks.wanted().find(([step, settings]) => !results.has(keyOf(step, settings)));
      if (!next) return;
      const [step, settings] = next;
      inFlight = true;
      counts.requests += 1;
      try {
        const { status, body } = await json(`/api/step?step=${step}&seq=${++seq}&` + hooks.query(settings));
        if (status === 200) {
          keep(results, keyOf(step, settings), await shaped(body, live.run), KEPT_RESULTS);
          release([...results.values()]);
          hooks.status("");
        } else if (status === 416 && Number.isInteger(body.steps)) {
          hooks.total(body.steps);  // the video ends before the frames it announced
        } else if (status === 409) {  // overtaken by another client's request: nothing to show
          counts.overtaken += 1;
        } else {
          hooks.status(body.error || `step ${step}: answered ${status}`);
          keep(results, keyOf(step, settings), { failed: body.error || String(status) }, KEPT_RESULTS);
        }
      } catch (error) {
        // fetch's TypeError: no answer at all, the server is gone, and
        // asking again would only fail again.
        inFlight = false;
        if (error instanceof TypeError) hooks.unreachable();
        else hooks.status(`step ${step}: ${error}`);
        return;
      }
      inFlight = false;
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

  return { api, json, takeToken, source, addressOf };
})();
