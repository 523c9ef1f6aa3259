// The bridge between the interface and the program, injected by the shell at document start
// into the app's own pages only. It defines window.__VORLINDE_IPC__:
//   invoke(cmd, args?)     -> Promise of the command's JSON result; rejects with the error text
//   listen(event, handler) -> Promise of an async unlisten function
//   __dispatch(event, payload)  called by the shell to deliver an event
//   __answer(id, text)          called by the shell to deliver the answer to a call
//   __deliver(batch, texts)     called by the shell with events and answers in their order, as
//                               the JSON text of [[0, event, payload] or [1, id, text], ...];
//                               an event whose long text fields come beside the batch (`texts`,
//                               by index) is [2, event, payload, field, index, field, index, ...]
// A call is posted to the shell as a message; its answer comes back later through the page,
// as JSON text keyed by the call's id. The ids carry a secret of this page that no page script
// can read, so an answer can be neither forged nor taken by another request; each settles its
// promise once, and a page loaded afresh has a new secret, so no answer meant for the page
// before it is taken.
//
// The secrets a page hands over (the fields the shell names in its table below) and the answers
// that carry one travel sealed with AES-GCM, under a key this page agrees with the shell over
// ECDH P-256. The page's private key never leaves the web process, so the window's process only
// ever holds ciphertext of them. A call sealed with a key the shell has dropped (the vault was
// locked, or the page is new) is refused; the bridge then agrees a new key and sends it once more.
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
  const defineProperty = Object.defineProperty;
  const isView = ArrayBuffer.isView;
  const Bytes = Uint8Array;
  const Buffer = ArrayBuffer;
  const decode = decodeURIComponent;
  const later = setTimeout;
  // WebCrypto exists in secure contexts only (the app's scheme is registered as one): without it the
  // calls that carry a secret fail, and the others still work.
  const subtle = crypto.subtle;
  const fromSubtle = (name) => (subtle ? subtle[name].bind(subtle) : null);
  const generateKey = fromSubtle("generateKey");
  const exportKey = fromSubtle("exportKey");
  const importKey = fromSubtle("importKey");
  const deriveBits = fromSubtle("deriveBits");
  const deriveKey = fromSubtle("deriveKey");
  const encrypt = fromSubtle("encrypt");
  const decrypt = fromSubtle("decrypt");
  const randomValues = crypto.getRandomValues.bind(crypto);
  const utf8 = ((e) => e.encode.bind(e))(new TextEncoder());
  const fromUtf8 = ((d) => d.decode.bind(d))(new TextDecoder());
  const toBinary = btoa;
  const fromBinary = atob;
  const charOf = String.fromCharCode;
  const hasOwn = Function.prototype.call.bind(Object.prototype.hasOwnProperty);
  // { args: { command: [its secret fields] }, answers: [commands], retired: the error of a call
  //   sealed with a key the shell no longer has }
  const sealTable = __VORLINDE_SEALED__;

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
  let nextHandler = 1;

  const base64 = (buffer) => {
    const bytes = new Bytes(buffer);
    let binary = "";
    for (let i = 0; i < bytes.length; i += 0x8000) binary += charOf.apply(null, bytes.subarray(i, i + 0x8000));
    return toBinary(binary);
  };
  const unbase64 = (value) => {
    const binary = fromBinary(value);
    const bytes = new Bytes(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  };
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

  // Posts one call; `sealed` is what goes beside its arguments (the seal's epoch and the sealed
  // fields), `answerFor` the command whose sealed answer is to be opened.
  const send = (id, cmd, args, sealed, answerFor) =>
    new PromiseOf((resolve, reject) => {
      let message;
      try {
        const envelope = { key, id, cmd, args: stringify(args) };
        if (sealed) assign(envelope, sealed);
        message = stringify(envelope);
      } catch (e) {
        reject(errorText(e));
        return;
      }
      waiting[id] = [resolve, reject, answerFor];
      try {
        post(message);
      } catch (e) {
        delete waiting[id];
        reject(errorText(e));
      }
    });
  const callId = () => secret + "-" + ++lastCall;

  // The seal: a promise of { e: the shell's epoch, key: the AES-GCM key }, made on first need.
  // Keys stay by epoch for the answers sealed under them; the last few are kept.
  let seal = null;
  const keys = new Map();
  const exchange = () => {
    const made = (async () => {
      if (!subtle) throw "secrets cannot be sealed in this page";
      const pair = await generateKey({ name: "ECDH", namedCurve: "P-256" }, false, ["deriveBits"]);
      const own = base64(await exportKey("raw", pair.publicKey));
      const answer = await send(callId(), "bridge|seal", { key: own }, null, null);
      const theirs = await importKey("raw", unbase64(answer.key), { name: "ECDH", namedCurve: "P-256" }, false, []);
      const bits = await deriveBits({ name: "ECDH", public: theirs }, pair.privateKey, 256);
      const hkdf = await importKey("raw", bits, "HKDF", false, ["deriveKey"]);
      new Bytes(bits).fill(0);
      const aes = await deriveKey(
        { name: "HKDF", hash: "SHA-256", salt: new Bytes(0), info: utf8("vorlinde bridge seal") },
        hkdf,
        { name: "AES-GCM", length: 256 },
        false,
        ["encrypt", "decrypt"],
      );
      keys.set(answer.e, aes);
      for (const e of Array.from(keys.keys())) if (e < answer.e - 3) keys.delete(e);
      return { e: answer.e, key: aes };
    })();
    seal = made;
    made.catch(() => {
      if (seal === made) seal = null;
    });
    return made;
  };

  const sealText = async (aes, value, aad) => {
    const iv = new Bytes(12);
    randomValues(iv);
    const plain = utf8(value);
    const ct = await encrypt({ name: "AES-GCM", iv, additionalData: utf8(aad) }, aes, plain);
    plain.fill(0);
    return { iv: base64(iv), ct: base64(ct) };
  };

  // Calls reach the shell in the order they were made: while one is being sealed, those made after
  // it wait their turn behind it. `prepared` is a promise of what `send` takes.
  let tail = null; // the turn of the last call still to be posted, or null when none waits
  const inTurn = (prepared, answerFor) =>
    new PromiseOf((resolve, reject) => {
      const turn = (tail || PromiseOf.resolve())
        .then(() => prepared)
        .then(
          (p) => {
            send(p.id, p.cmd, p.args, p.sealed, answerFor).then(resolve, reject);
          },
          (e) => {
            reject(typeof e === "string" ? e : errorText(e));
          },
        );
      tail = turn;
      turn.then(() => {
        if (tail === turn) tail = null;
      });
    });

  const prepareSealed = async (cmd, args, fields) => {
    const current = seal || exchange();
    const { e, key: aes } = await current;
    const id = callId();
    const clear = assign({}, args);
    const sealed = {};
    for (const f of fields) {
      if (hasOwn(clear, f) && typeof clear[f] === "string") {
        sealed[f] = await sealText(aes, clear[f], "arg\n" + id + "\n" + cmd + "\n" + f);
        delete clear[f];
      }
    }
    return { id, cmd, args: clear, sealed: { seal: e, sealed }, current };
  };

  // A call whose secrets go sealed, or whose answer comes sealed. It is sent once more, with a new
  // seal, when the shell has retired the one it went with.
  const sealedInvoke = async (cmd, args, fields, answerFor) => {
    for (let attempt = 0; ; attempt++) {
      const prepared = prepareSealed(cmd, args, fields);
      try {
        return await inTurn(prepared, answerFor);
      } catch (error) {
        if (error !== sealTable.retired || attempt > 0) throw error;
        const { current } = await prepared;
        if (seal === current) seal = null;
      }
    }
  };

  const invoke = (cmd, args, options) => {
    const name = text(cmd);
    let normal;
    try {
      normal = normalise(args, options);
    } catch (e) {
      return PromiseOf.reject(errorText(e));
    }
    const fields = hasOwn(sealTable.args, name) ? sealTable.args[name] : null;
    const answerFor = sealTable.answers.indexOf(name) >= 0 ? name : null;
    if (fields || answerFor) return sealedInvoke(name, normal, fields || [], answerFor);
    if (tail) return inTurn(PromiseOf.resolve({ id: callId(), cmd: name, args: normal, sealed: null }), null);
    return send(callId(), name, normal, null, null);
  };

  // Opens an answer that came sealed.
  const openAnswer = async (id, cmd, sealed) => {
    let aes = keys.get(sealed.e);
    if (!aes && seal) {
      // Sealed under a key agreed meanwhile, whose making may not be done here yet.
      await seal.catch(() => null);
      aes = keys.get(sealed.e);
    }
    if (!aes) throw "the answer was sealed with a key this page does not have";
    const plain = await decrypt(
      { name: "AES-GCM", iv: unbase64(sealed.iv), additionalData: utf8("answer\n" + id + "\n" + cmd) },
      aes,
      unbase64(sealed.ct),
    );
    const bytes = new Bytes(plain);
    const value = parse(fromUtf8(bytes));
    bytes.fill(0);
    return value;
  };

  // The answer to call `id`: the JSON text of { ok, value } or { ok: false, error }, or of
  // { ok, sealed } for a call whose answer comes sealed (its promise settles once that is opened).
  // An id this page is not waiting for (answered already, or never made here) is ignored.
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
    const answerFor = settle[2];
    if (outcome !== null && typeof outcome === "object" && outcome.ok === true) {
      if (!answerFor) settle[0](outcome.value);
      else if (outcome.sealed !== null && typeof outcome.sealed === "object")
        openAnswer(id, answerFor, outcome.sealed).then(settle[0], (e) =>
          settle[1](typeof e === "string" ? e : "the sealed answer could not be opened"),
        );
      else settle[1]("malformed reply from the shell");
    } else settle[1](outcome !== null && typeof outcome === "object" ? outcome.error : "malformed reply from the shell");
  };

  const listen = async (event, handler) => {
    const id = nextHandler++;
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

  // An event's payload with its long text fields put back from beside the batch.
  const withTexts = (item, texts) => {
    const payload = item[2];
    if (payload === null || typeof payload !== "object" || texts === null || typeof texts !== "object") return payload;
    for (let i = 3; i + 1 < item.length; i += 2) {
      const field = item[i];
      const at = text(item[i + 1]);
      if (typeof field !== "string" || !hasOwn(texts, at) || typeof texts[at] !== "string") continue;
      // Defined, not assigned: no field name reaches a setter (__proto__ among them).
      defineProperty(payload, field, { value: texts[at], writable: true, enumerable: true, configurable: true });
    }
    return payload;
  };

  const deliver = (batch, texts) => {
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
      else if (item[0] === 2 && typeof item[1] === "string") dispatch(item[1], withTexts(item, texts));
    }
  };

  Object.defineProperty(window, "__VORLINDE_IPC__", {
    value: Object.freeze({ invoke, listen, __dispatch: dispatch, __answer: answer, __deliver: deliver }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
