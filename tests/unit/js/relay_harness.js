// Runs the page-API core and the relay in two script worlds that share one document, the relay
// around a test transport, and checks what crosses between the page and the native side.
// Usage: node relay_harness.js core.js relay.js  (the relay's transport calls __transport)
// Prints one line per check and exits non-zero when one fails.
"use strict";
const fs = require("fs");
const vm = require("vm");
const assert = require("assert");
const { webcrypto } = require("crypto");
const { makeDocument, runChecks } = require("./harness_support.js");

const [core, relay] = process.argv.slice(2).map((f) => fs.readFileSync(f, "utf8"));
if (!core || !relay) throw new Error("expected the core and the relay script");

// transport(documentId, deliver, fail) stands for the backend's; it answers the send function.
function makePage({ transport, relayFirst = true }) {
  const document = makeDocument();
  const page = { CustomEvent, document, console: { error() {} } };
  page.window = page;
  vm.createContext(page);
  const world = {
    document,
    CustomEvent,
    EventTarget,
    crypto: webcrypto,
    location: { origin: "https://app.example" },
    __transport: transport,
  };
  world.window = world;
  vm.createContext(world);
  const startRelay = () => vm.runInContext(relay, world);
  if (relayFirst) startRelay();
  vm.runInContext(core, page);
  return { api: page.__KEEL__, document, startRelay, page, world };
}

// A transport that records what is sent and keeps the relay's deliver and fail.
function recorder() {
  const r = { sent: [], calls: [], documentId: null, deliver: null, fail: null };
  r.transport = (documentId, deliver, fail) => {
    Object.assign(r, { documentId, deliver, fail });
    return (message, call) => {
      r.sent.push(message);
      r.calls.push(call);
    };
  };
  return r;
}

const tick = () => new Promise((r) => setImmediate(r));
const checks = [];
const check = (name, fn) => checks.push({ name, fn });

check("a call leaves stamped and its answer settles it", async () => {
  const r = recorder();
  const { api } = makePage({ transport: r.transport });
  const p = api.invoke("list_monitors", { a: 1 });
  assert.match(r.documentId, /^[0-9]+-[0-9]+-[0-9]+-[0-9]+$/);
  const call = '[1,"list_monitors",{"a":1}]';
  assert.deepStrictEqual(r.sent, [`https://app.example\n${r.documentId}\n${call}`]);
  assert.deepStrictEqual(r.calls, [call]);
  r.deliver('[1,true,{"n":5}]');
  assert.deepStrictEqual(JSON.parse(JSON.stringify(await p)), { n: 5 });
  // Two pages have two ids.
  const other = recorder();
  makePage({ transport: other.transport });
  assert.notStrictEqual(other.documentId, r.documentId);
});

check("a refused call is settled by its leading id", async () => {
  const r = recorder();
  const { api, document, world } = makePage({ transport: r.transport });
  const p1 = api.invoke("a");
  const p2 = api.invoke("b");
  // The engine's error is of the relay's world.
  r.fail(r.calls[0], vm.runInContext('new Error("not readable")', world));
  await assert.rejects(p1, (e) => e === "not readable");
  r.fail(r.calls[1], "gone");
  await assert.rejects(p2, (e) => e === "gone");
  // A text without a leading id gets nothing back.
  let replies = 0;
  document.addEventListener("keel:reply", () => replies++);
  for (const text of ["x", "[0,1]", '["1",1]', "[1e3,1]"]) r.fail(text, new Error("no"));
  assert.strictEqual(replies, 0);
});

check("only strings cross between the worlds", async () => {
  const r = recorder();
  const { api, document } = makePage({ transport: r.transport });
  document.dispatchEvent(new CustomEvent("keel:invoke", { detail: { not: "a string" } }));
  document.dispatchEvent(new CustomEvent("keel:invoke"));
  assert.deepStrictEqual(r.sent, []);
  const p = api.invoke("a");
  let replies = 0;
  document.addEventListener("keel:reply", () => replies++);
  for (const answer of [{ 0: 1 }, 7, null, undefined]) r.deliver(answer);
  assert.strictEqual(replies, 0);
  r.deliver("[1,true,2]");
  assert.strictEqual(await p, 2);
});

check("calls made before the relay starts wait for it", async () => {
  const r = recorder();
  const page = makePage({ transport: r.transport, relayFirst: false });
  const p = page.api.invoke("early");
  await tick();
  assert.deepStrictEqual(r.sent, []);
  page.startRelay();
  assert.deepStrictEqual(r.calls, ['[1,"early",{}]']);
  r.deliver("[1,true,null]");
  assert.strictEqual(await p, null);
});

check("a transport that cannot work leaves the relay silent", async () => {
  let readies = 0;
  const page = makePage({ transport: () => null, relayFirst: false });
  page.document.addEventListener("keel:ready", () => readies++);
  page.startRelay();
  page.api.invoke("x");
  page.document.dispatchEvent(new CustomEvent("keel:hello"));
  assert.strictEqual(readies, 0);
});

check("an answer delivered during another's dispatch arrives too", async () => {
  const r = recorder();
  const { api, document } = makePage({ transport: r.transport });
  const p1 = api.invoke("a");
  const p2 = api.invoke("b");
  // The page answers the second call from inside the first reply's listeners.
  let nested = false;
  document.addEventListener("keel:reply", () => {
    if (nested) return;
    nested = true;
    r.deliver("[2,true,2]");
  });
  r.deliver("[1,true,1]");
  assert.deepStrictEqual([await p1, await p2], [1, 2]);
  // The events are reused afterwards all the same.
  const p3 = api.invoke("c");
  r.deliver("[3,true,3]");
  assert.strictEqual(await p3, 3);
});

runChecks(checks);
