// Shared by the harnesses: an engine's document, and the run of a list of checks.
"use strict";

// What the page scripts use of an engine's events beyond Node's: document.createEvent and
// CustomEvent's initCustomEvent, with which they reuse one event object for many dispatches.

if (typeof CustomEvent.prototype.initCustomEvent !== "function") {
  Object.defineProperty(CustomEvent.prototype, "initCustomEvent", {
    value: function (type, bubbles, cancelable, detail) {
      this.initEvent(type, bubbles, cancelable);
      Object.defineProperty(this, "detail", { value: detail, configurable: true });
    },
  });
}

// A document: a real EventTarget that creates custom events the engine's way.
function makeDocument() {
  const document = new EventTarget();
  document.createEvent = () => new CustomEvent("");
  return document;
}

// Runs the checks in turn, one line each, closes with "N passed, N failed" and exits non-zero
// when one failed.
async function runChecks(checks) {
  let failed = 0;
  for (const { name, fn } of checks) {
    try {
      await fn();
      console.log(`ok ${name}`);
    } catch (e) {
      failed++;
      console.log(`FAIL ${name}: ${e && e.stack ? e.stack : e}`);
    }
  }
  console.log(`${checks.length - failed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

module.exports = { makeDocument, runChecks };
