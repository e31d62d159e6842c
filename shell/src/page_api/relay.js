// Relays page calls between the page's world and the native channel, one text for every backend.
// It is a function of the backend's transport, itself a function (documentId, deliver, fail) that
// wires how answers and pushes come back (deliver(text)) and answers with send(message, call),
// which posts one message to the native side; a transport that cannot work answers no function
// and the relay stays silent. Only strings cross between the worlds; the call text is neither
// parsed nor re-encoded here. Each message leads with the document's origin and an id of this
// document, one line each.
(function (transport) {
  "use strict";
  const dispatch = EventTarget.prototype.dispatchEvent;
  const doc = document;
  const words = new Uint32Array(4);
  crypto.getRandomValues(words);
  const documentId = Array.prototype.join.call(words, "-");
  const stamp = location.origin + "\n" + documentId + "\n";
  // A reply event is reused once its dispatch is over.
  let spare = null;
  function deliver(answer) {
    if (typeof answer !== "string") return;
    let event = spare;
    spare = null;
    if (event === null) event = doc.createEvent("CustomEvent");
    event.initCustomEvent("keel:reply", false, false, answer);
    dispatch.call(doc, event);
    spare = event;
  }
  // A call that the native side refused without an answer (it could not be read): the page's
  // promise is settled all the same, by the id that the call text begins with.
  const leadingId = /^\s*\[\s*([1-9][0-9]{0,15})\s*,/;
  const stringify = JSON.stringify;
  function fail(call, error) {
    const id = leadingId.exec(call);
    if (id === null) return;
    const why = error instanceof Error ? error.message : String(error);
    deliver("[" + id[1] + ",false," + stringify(why) + "]");
  }
  const send = transport(documentId, deliver, fail);
  if (typeof send !== "function") return;
  doc.addEventListener("keel:invoke", function (event) {
    const call = event.detail;
    if (typeof call === "string") send(stamp + call, call);
  }, true);
  // The page's shim may have started first and be holding calls: say that we listen now, and
  // again whenever a shim asks.
  function ready() {
    dispatch.call(doc, new CustomEvent("keel:ready"));
  }
  doc.addEventListener("keel:hello", ready, true);
  ready();
})
