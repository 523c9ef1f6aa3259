// The bridge between the interface and the program, injected by the shell at document start
// into the app's own pages only. It defines window.__VORLINDE_IPC__:
//   invoke(cmd, args?)     -> Promise of the command's JSON result; rejects with the error text
//   listen(event, handler) -> Promise of an async unlisten function
//   __dispatch(event, payload)  called by the shell to deliver an event
(() => {
  "use strict";
  if (window.__VORLINDE_IPC__) return;

  // Taken now, before any script of the page runs, so that a page script cannot swap them.
  const channel = window.webkit.messageHandlers.vorlinde;
  const post = channel.postMessage.bind(channel);
  const key = "__VORLINDE_INVOKE_KEY__";
  const stringify = JSON.stringify;
  const parse = JSON.parse;

  const handlers = new Map(); // event name -> Map(local id -> handler)
  let nextId = 1;

  const errorText = (e) => (e && typeof e === "object" && "message" in e ? String(e.message) : String(e));

  const toByteArray = (v) => {
    if (v instanceof ArrayBuffer) return Array.from(new Uint8Array(v));
    if (ArrayBuffer.isView(v)) return Array.from(new Uint8Array(v.buffer, v.byteOffset, v.byteLength));
    return v;
  };

  // A raw byte body with its request headers (the file-write call) becomes one JSON object.
  const normalise = (args, options) => {
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const headers = (options && options.headers) || {};
      const get = (name) => (typeof headers.get === "function" ? headers.get(name) : headers[name]);
      const path = get("path");
      const opts = get("options");
      return {
        path: path === undefined || path === null ? undefined : decodeURIComponent(path),
        options: opts ? parse(opts) : undefined,
        data: toByteArray(args),
      };
    }
    if (args === undefined || args === null) return {};
    if (typeof args === "object" && !Array.isArray(args) && "data" in args) {
      return Object.assign({}, args, { data: toByteArray(args.data) });
    }
    return args;
  };

  const invoke = (cmd, args, options) =>
    new Promise((resolve, reject) => {
      let message;
      try {
        message = stringify({ key, cmd: String(cmd), args: stringify(normalise(args, options)) });
      } catch (e) {
        reject(errorText(e));
        return;
      }
      post(message).then(
        (reply) => {
          let answer;
          try {
            answer = parse(reply);
          } catch (e) {
            reject("malformed reply from the shell");
            return;
          }
          if (answer.ok) resolve(answer.value);
          else reject(answer.error);
        },
        (e) => reject(errorText(e)),
      );
    });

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
        setTimeout(() => {
          throw e;
        });
      }
    }
  };

  Object.defineProperty(window, "__VORLINDE_IPC__", {
    value: Object.freeze({ invoke, listen, __dispatch: dispatch }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
