// The page-API object: window.__KEEL__.invoke(cmd, args) -> Promise.
// Calls leave as a "keel:invoke" event whose detail is the JSON text [id, cmd, args]; answers come
// back as a "keel:reply" event whose detail is the JSON text [id, ok, value]. Everything this
// script uses is captured now, so a page that later replaces JSON, Promise or dispatchEvent
// cannot see or change what is sent.
// The relay lives in another script world that may start after this one: calls wait until it
// has said "keel:ready", which it does when it starts and in answer to our "keel:hello".
(function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__KEEL__")) return;

  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const defineProperty = Object.defineProperty;
  const isArray = Array.isArray;
  // f(this, ...args) for a method f, bound now: no argument array per call on the hot path.
  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const MapCtor = Map;
  const mapGet = uncurry(Map.prototype.get);
  const mapSet = uncurry(Map.prototype.set);
  const mapDelete = uncurry(Map.prototype.delete);
  const PromiseCtor = Promise;
  const CustomEventCtor = CustomEvent;
  const doc = document;
  const dispatch = uncurry(doc.dispatchEvent);
  const createEvent = uncurry(doc.createEvent);
  const initCustomEvent = uncurry(CustomEventCtor.prototype.initCustomEvent);

  let lastId = 0;
  // id -> {resolve, reject} for calls, id -> message handler for channels. Maps, not objects: an
  // object keyed by ever larger ids, each deleted in turn, made the slowest round trips several
  // times slower once a page had made some ten thousand calls.
  const calls = new MapCtor();
  const channels = new MapCtor();
  let relayReady = false;
  const waiting = [];

  // The call event is reused once its dispatch is over: a listener may call again inside it.
  let spare = null;

  // A call that cannot be handed to the relay is rejected at once rather than left waiting.
  function send(id, text) {
    try {
      let event = spare;
      spare = null;
      if (event === null) event = createEvent(doc, "CustomEvent");
      initCustomEvent(event, "keel:invoke", false, false, text);
      dispatch(doc, event);
      spare = event;
    } catch (e) {
      const call = mapGet(calls, id);
      if (call === undefined) return;
      mapDelete(calls, id);
      call.reject("the call could not be sent: " + String(e && e.message));
    }
  }

  doc.addEventListener("keel:ready", function () {
    if (relayReady) return;
    relayReady = true;
    for (let i = 0; i < waiting.length; i++) send(waiting[i][0], waiting[i][1]);
    waiting.length = 0;
  });

  doc.addEventListener("keel:reply", function (event) {
    const detail = event.detail;
    if (typeof detail !== "string") return;
    let reply;
    try {
      reply = parse(detail);
    } catch (_) {
      return;
    }
    if (!isArray(reply) || typeof reply[0] !== "number") return;
    const id = reply[0];
    const call = mapGet(calls, id);
    if (call !== undefined) {
      mapDelete(calls, id);
      if (reply[1] === true) call.resolve(reply[2]);
      else call.reject(reply[2]);
      return;
    }
    const channel = mapGet(channels, id);
    if (channel !== undefined && reply[1] === true) channel(reply[2]);
  });

  function invoke(cmd, args) {
    return new PromiseCtor(function (resolve, reject) {
      if (typeof cmd !== "string") {
        reject("command name must be a string");
        return;
      }
      const id = ++lastId;
      let text;
      try {
        text = stringify([id, cmd, args === undefined ? {} : args]);
      } catch (e) {
        reject("arguments of " + cmd + " cannot be sent: " + String(e && e.message));
        return;
      }
      mapSet(calls, id, { resolve: resolve, reject: reject });
      if (relayReady) send(id, text);
      else waiting[waiting.length] = [id, text];
    });
  }

  // A channel carries a stream of messages from the native side (progress events): it is sent as
  // its id, and the native side answers on that id as many times as it likes.
  function channel(onMessage) {
    const id = ++lastId;
    mapSet(channels, id, typeof onMessage === "function" ? onMessage : function () {});
    return {
      id: id,
      close: function () {
        mapDelete(channels, id);
      },
    };
  }

  const api = {};
  defineProperty(api, "invoke", { value: invoke, enumerable: true });
  defineProperty(api, "channel", { value: channel, enumerable: true });
  defineProperty(window, "__KEEL__", { value: api, enumerable: true });
  // A relay that is already listening answers at once.
  dispatch(doc, new CustomEventCtor("keel:hello"));
})();
