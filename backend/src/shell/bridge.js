// The bridge between the interface and the program, injected by the shell at document start
// into the app's own pages only. It defines window.__VORLINDE_IPC__:
//   invoke(cmd, args?)     -> Promise of the command's JSON result; rejects with the error text
//   listen(event, handler) -> Promise of an async unlisten function
//   __dispatch(event, payload)  called by the shell to deliver an event
//   __answer(id, text)          called by the shell to deliver the answer to a call
//   __deliver(batch)            called by the shell with events and answers in their order, as
//                               the JSON text of [[0, event, payload] or [1, id, text], ...]
// A call is posted to the shell as a message; its answer comes back later through the page,
// as JSON text keyed by the call's id. The ids carry a secret of this page that no page script
// can read, so an answer can be neither forged nor taken by another request; each settles its
// promise once, and a page loaded afresh has a new secret, so no answer meant for the page
// before it is taken.
(() => {
  "use strict";
  if (window.__VORLINDE_IPC__) return;

  // Taken now, before any script of the page runs, so that a page script cannot swap them.
  const channel = window.webkit.messageHandlers.vorlinde;
  const post = channel.postMessage.bind(channel);
  const key = "__VORLINDE_INVOKE_KEY__";
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const PromiseOf = Promise;
  const text = String;
  const objectOf = Object.create;
  const assign = Object.assign;
  const isArray = Array.isArray;
  const isView = ArrayBuffer.isView;
  const Bytes = Uint8Array;
  const Buffer = ArrayBuffer;
  const decode = decodeURIComponent;
  const later = setTimeout;

  // The page's secret: 128 random bits, as hex.
  const secret = (() => {
    const bytes = new Bytes(16);
    crypto.getRandomValues(bytes);
    let hex = "";
    for (let i = 0; i < bytes.length; i++) hex += (bytes[i] + 256).toString(16).slice(1);
    return hex;
  })();
  let lastCall = 0;
  // Calls waiting for their answer: id -> [resolve, reject]. No prototype, so that nothing a page
  // script adds to Object.prototype is ever read from it.
  const waiting = objectOf(null);

  const handlers = new Map(); // event name -> Map(local id -> handler)
  let nextId = 1;

  const errorText = (e) => (e && typeof e === "object" && "message" in e ? text(e.message) : text(e));

  const toByteArray = (v) => {
    const bytes = v instanceof Buffer ? new Bytes(v) : isView(v) ? new Bytes(v.buffer, v.byteOffset, v.byteLength) : null;
    if (!bytes) return v;
    const out = [];
    for (let i = 0; i < bytes.length; i++) out[i] = bytes[i];
    return out;
  };

  // A raw byte body with its request headers (the file-write call) becomes one JSON object.
  const normalise = (args, options) => {
    if (args instanceof Buffer || isView(args)) {
      const headers = (options && options.headers) || {};
      const get = (name) => (typeof headers.get === "function" ? headers.get(name) : headers[name]);
      const path = get("path");
      const opts = get("options");
      return {
        path: path === undefined || path === null ? undefined : decode(path),
        options: opts ? parse(opts) : undefined,
        data: toByteArray(args),
      };
    }
    if (args === undefined || args === null) return {};
    if (typeof args === "object" && !isArray(args) && "data" in args) {
      return assign({}, args, { data: toByteArray(args.data) });
    }
    return args;
  };

  const invoke = (cmd, args, options) =>
    new PromiseOf((resolve, reject) => {
      const id = secret + "-" + ++lastCall;
      let message;
      try {
        message = stringify({ key, id, cmd: text(cmd), args: stringify(normalise(args, options)) });
      } catch (e) {
        reject(errorText(e));
        return;
      }
      waiting[id] = [resolve, reject];
      try {
        post(message);
      } catch (e) {
        delete waiting[id];
        reject(errorText(e));
      }
    });

  // The answer to call `id`: the JSON text of { ok, value } or { ok: false, error }. An id this
  // page is not waiting for (answered already, or never made here) is ignored.
  const answer = (id, reply) => {
    if (typeof id !== "string" || typeof reply !== "string") return;
    const settle = waiting[id];
    if (settle === undefined) return;
    delete waiting[id];
    let outcome;
    try {
      outcome = parse(reply);
    } catch (e) {
      settle[1]("malformed reply from the shell");
      return;
    }
    if (outcome !== null && typeof outcome === "object" && outcome.ok === true) settle[0](outcome.value);
    else settle[1](outcome !== null && typeof outcome === "object" ? outcome.error : "malformed reply from the shell");
  };

  const listen = async (event, handler) => {
    const id = nextId++;
    let forEvent = handlers.get(event);
    if (!forEvent) handlers.set(event, (forEvent = new Map()));
    forEvent.set(id, handler);
    let eventId;
    try {
      eventId = await invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler: id });
    } catch (e) {
      forEvent.delete(id);
      throw e;
    }
    let done = false;
    return async () => {
      if (done) return;
      done = true;
      const map = handlers.get(event);
      if (map) {
        map.delete(id);
        if (map.size === 0) handlers.delete(event);
      }
      await invoke("plugin:event|unlisten", { event, eventId });
    };
  };

  const dispatch = (event, payload) => {
    const forEvent = handlers.get(event);
    if (!forEvent) return;
    for (const [id, handler] of Array.from(forEvent)) {
      try {
        handler({ event, id, payload });
      } catch (e) {
        // One failing handler must not keep the event from the others; surface it as usual.
        later(() => {
          throw e;
        });
      }
    }
  };

  const deliver = (batch) => {
    if (typeof batch !== "string") return;
    let items;
    try {
      items = parse(batch);
    } catch (e) {
      return;
    }
    if (!isArray(items)) return;
    // Indexed, so that nothing a page script puts on Array.prototype takes part.
    for (let i = 0; i < items.length; i++) {
      const item = items[i];
      items[i] = undefined; // each one is the collector's as soon as it is handled
      if (!isArray(item)) continue;
      if (item[0] === 1) answer(item[1], item[2]);
      else if (item[0] === 0 && typeof item[1] === "string") dispatch(item[1], item[2]);
    }
  };

  Object.defineProperty(window, "__VORLINDE_IPC__", {
    value: Object.freeze({ invoke, listen, __dispatch: dispatch, __answer: answer, __deliver: deliver }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
