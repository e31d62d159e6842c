// Runs the page-API scripts in a minimal fake window and checks what a page sees.
// Usage: node page_api_harness.js core.js opener.js process.js updater.js app.js path.js
//        window.js webview.js event.js image.js menu.js tray.js
// Prints one line per check and exits non-zero when one fails.
"use strict";
const fs = require("fs");
const vm = require("vm");
const assert = require("assert");
const { makeDocument, runChecks } = require("./harness_support.js");

const scripts = process.argv.slice(2).map((f) => fs.readFileSync(f, "utf8"));
if (scripts.length !== 12) throw new Error("expected the twelve scripts");

// A fresh page: document is an engine's; window records its listeners. The relay of the
// other script world is listening before the scripts run, unless relayFirst is false; then
// startRelay() starts it later, as when that world's scripts run second.
function makePage(count = scripts.length, relayFirst = true) {
  const document = makeDocument();
  const sent = [];
  const ready = () => document.dispatchEvent(new CustomEvent("keel:ready"));
  const startRelay = () => {
    document.addEventListener("keel:invoke", (e) => sent.push(e.detail));
    document.addEventListener("keel:hello", ready);
    ready();
  };
  if (relayFirst) startRelay();
  const windowListeners = [];
  const context = {
    document,
    CustomEvent,
    URL,
    console: { error() {} },
    addEventListener: (type, fn, capture) => windowListeners.push({ type, fn, capture }),
  };
  context.window = context;
  vm.createContext(context);
  for (const s of scripts.slice(0, count)) vm.runInContext(s, context);
  // The page may replace document.dispatchEvent; the relay's events do not go through it.
  const send = EventTarget.prototype.dispatchEvent;
  const reply = (text) => send.call(document, new CustomEvent("keel:reply", { detail: text }));
  const lastCall = () => JSON.parse(sent[sent.length - 1]);
  return { context, document, sent, windowListeners, reply, lastCall, startRelay, ready };
}

// Values from the page's realm have its own prototypes: compare them as plain data.
const same = (actual, expected, what) =>
  assert.deepStrictEqual(JSON.parse(JSON.stringify(actual)), expected, what);
const tick = () => new Promise((r) => setImmediate(r));
const checks = [];
const check = (name, fn) => checks.push({ name, fn });

check("object and members", async () => {
  const { context } = makePage();
  const api = context.__KEEL__;
  assert.strictEqual(typeof api.invoke, "function");
  assert.strictEqual(typeof api.opener.openUrl, "function");
  assert.strictEqual(typeof api.process.exit, "function");
  assert.strictEqual(typeof api.process.relaunch, "function");
  assert.strictEqual(typeof api.updater.check, "function");
  // The page cannot replace the object or its members.
  vm.runInContext("window.__KEEL__ = null; try { __KEEL__.invoke = null } catch (_) {}", context);
  assert.strictEqual(context.__KEEL__, api);
  assert.strictEqual(typeof api.invoke, "function");
});

check("members need the core object", async () => {
  const page = makePage(0);
  for (const s of scripts.slice(1)) vm.runInContext(s, page.context);
  assert.strictEqual(page.context.__KEEL__, undefined);
});

check("invoke payload and reply", async () => {
  const page = makePage();
  const p1 = page.context.__KEEL__.invoke("list_monitors");
  const p2 = page.context.__KEEL__.invoke("inject_input", { event: { kind: "click", x: 0.5 } });
  assert.deepStrictEqual(page.sent, [
    '[1,"list_monitors",{}]',
    '[2,"inject_input",{"event":{"kind":"click","x":0.5}}]',
  ]);
  const rejected = assert.rejects(p2, (e) => e === "simulating input failed: (x)");
  // Answers may come in any order; foreign or malformed replies are ignored.
  page.reply('[2,false,"simulating input failed: (x)"]');
  page.reply("[99,true,1]");
  page.reply("not json");
  page.reply('{"0":1}');
  page.document.dispatchEvent(new CustomEvent("keel:reply", { detail: [1, true, 5] }));
  page.reply('[1,true,[{"index":0}]]');
  same(await p1, [{ index: 0 }]);
  await rejected;
  // A second reply for a settled id changes nothing.
  page.reply("[1,false,1]");
});

check("calls made before the relay listens wait for it", async () => {
  const page = makePage(4, false);
  const api = page.context.__KEEL__;
  const p1 = api.invoke("list_monitors");
  const p2 = api.invoke("request_permissions");
  assert.deepStrictEqual(page.sent, []);
  page.startRelay();
  assert.deepStrictEqual(page.sent, ['[1,"list_monitors",{}]', '[2,"request_permissions",{}]']);
  // Sent at once from now on, and a later "ready" sends nothing twice.
  api.invoke("list_monitors");
  page.ready();
  assert.strictEqual(page.sent.length, 3);
  page.reply("[2,true,null]");
  page.reply("[1,true,[]]");
  same(await p1, []);
  assert.strictEqual(await p2, null);
});

check("page patches after start-up do not reach the transport", async () => {
  const page = makePage();
  vm.runInContext(
    "JSON.stringify = () => 'x'; JSON.parse = () => [1, true, 'forged']; " +
      "document.dispatchEvent = () => true; CustomEvent = function () {}; " +
      "document.createEvent = () => null; " +
      "Map.prototype.get = () => undefined; Map.prototype.set = () => {}; " +
      "Map.prototype.delete = () => false;",
    page.context,
  );
  const p = page.context.__KEEL__.invoke("list_monitors", { a: 1 });
  assert.deepStrictEqual(page.sent, ['[1,"list_monitors",{"a":1}]']);
  page.reply('[1,true,"real"]');
  assert.strictEqual(await p, "real");
});

check("a call made while a call is being sent is sent too", async () => {
  const page = makePage();
  const api = page.context.__KEEL__;
  let inner = null;
  let nested = false;
  page.document.addEventListener("keel:invoke", () => {
    if (nested) return;
    nested = true;
    inner = api.invoke("inner");
  });
  api.invoke("outer");
  api.invoke("after");
  assert.deepStrictEqual(page.sent, ['[1,"outer",{}]', '[2,"inner",{}]', '[3,"after",{}]']);
  page.reply("[2,true,7]");
  assert.strictEqual(await inner, 7);
});

check("arguments that cannot be sent reject", async () => {
  const page = makePage();
  const p = page.context.__KEEL__.invoke("x", { n: 1n });
  await assert.rejects(p, (e) => typeof e === "string" && e.includes("cannot be sent"));
  await assert.rejects(page.context.__KEEL__.invoke(42), (e) => typeof e === "string");
  assert.deepStrictEqual(page.sent, []);
});

check("opener and process calls", async () => {
  const page = makePage();
  const api = page.context.__KEEL__;
  api.opener.openUrl("https://example.com/a");
  api.opener.openUrl("https://example.com/b", "firefox");
  api.process.exit(3);
  api.process.exit();
  api.process.relaunch();
  assert.deepStrictEqual(
    page.sent.map((t) => JSON.parse(t).slice(1)),
    [
      ["plugin:opener|open_url", { url: "https://example.com/a" }],
      ["plugin:opener|open_url", { url: "https://example.com/b", with: "firefox" }],
      ["plugin:process|exit", { code: 3 }],
      ["plugin:process|exit", { code: 0 }],
      ["plugin:process|restart", {}],
    ],
  );
});

check("links in a new window or with Ctrl/Shift go to the opener", async () => {
  const page = makePage();
  const click = page.windowListeners.find((l) => l.type === "click");
  assert.ok(click && click.capture === true);
  const cases = [
    // [link, event, handed over]
    [{ href: "https://a.example/", target: "_blank" }, {}, true],
    [{ href: "http://a.example/", target: "" }, { ctrlKey: true }, true],
    [{ href: "mailto:x@a.example", target: "" }, { shiftKey: true }, true],
    [{ href: "tel:+123", target: "_blank" }, {}, true],
    [{ href: "https://a.example/", target: "" }, {}, false],
    [{ href: "https://a.example/", target: "_blank" }, { button: 1 }, false],
    [{ href: "https://a.example/", target: "_blank" }, { altKey: true }, false],
    [{ href: "https://a.example/", target: "_blank" }, { metaKey: true }, false],
    [{ href: "javascript:alert(1)", target: "_blank" }, {}, false],
    [{ href: "file:///etc/passwd", target: "_blank" }, {}, false],
    [{ href: "https://a.example/", target: "_blank" }, { defaultPrevented: true }, false],
  ];
  for (const [link, ev, handed] of cases) {
    page.sent.length = 0;
    const anchor = { tagName: "A", ...link, parentNode: null };
    const inner = { tagName: "SPAN", parentNode: anchor };
    let prevented = false;
    click.fn({
      button: 0, ctrlKey: false, shiftKey: false, altKey: false, metaKey: false,
      defaultPrevented: false, target: inner, ...ev,
      preventDefault() { prevented = true; },
    });
    const what = JSON.stringify([link, ev]);
    assert.strictEqual(prevented, handed, what);
    assert.deepStrictEqual(
      page.sent.map((t) => JSON.parse(t).slice(1)),
      handed ? [["plugin:opener|open_url", { url: link.href }]] : [],
      what,
    );
  }
});

check("updater check, update object and progress channel", async () => {
  const page = makePage();
  const updater = page.context.__KEEL__.updater;
  const none = updater.check();
  assert.deepStrictEqual(page.lastCall(), [1, "plugin:updater|check", {}]);
  page.reply("[1,true,null]");
  assert.strictEqual(await none, null);

  const found = updater.check({ timeout: 30 });
  assert.deepStrictEqual(page.lastCall(), [2, "plugin:updater|check", { timeout: 30 }]);
  page.reply('[2,true,{"rid":7,"version":"0.3.0","currentVersion":"0.2.12","body":"notes"}]');
  const update = await found;
  assert.strictEqual(update.rid, 7);
  assert.strictEqual(update.version, "0.3.0");
  assert.strictEqual(update.currentVersion, "0.2.12");

  const events = [];
  const done = update.downloadAndInstall((e) => events.push(e));
  const [id, cmd, args] = page.lastCall();
  assert.strictEqual(cmd, "plugin:updater|download_and_install");
  assert.strictEqual(args.rid, 7);
  assert.strictEqual(typeof args.onEvent, "number");
  page.reply(`[${args.onEvent},true,{"event":"Started","data":{"contentLength":10}}]`);
  page.reply(`[${args.onEvent},true,{"event":"Progress","data":{"chunkLength":10}}]`);
  page.reply(`[${id},true,null]`);
  await done;
  // The channel closes with the call.
  page.reply(`[${args.onEvent},true,{"event":"late"}]`);
  same(events.map((e) => e.event), ["Started", "Progress"]);

  update.download();
  assert.strictEqual(page.lastCall()[1], "plugin:updater|download");
  update.install();
  assert.deepStrictEqual(page.lastCall().slice(1), ["plugin:updater|install", { rid: 7 }]);
  update.close();
  assert.deepStrictEqual(page.lastCall().slice(1), ["plugin:resources|close", { rid: 7 }]);
  await tick();
});

check("app, path, window and webview calls", async () => {
  const page = makePage();
  const api = page.context.__KEEL__;
  const cases = [
    [() => api.app.getName(), ["plugin:app|name", {}]],
    [() => api.app.supportsMultipleWindows(), ["plugin:app|supports_multiple_windows", {}]],
    [() => api.path.join("a", "b"), ["plugin:path|join", { paths: ["a", "b"] }]],
    [() => api.path.basename("/a/b.txt", ".txt"), ["plugin:path|basename", { path: "/a/b.txt", ext: ".txt" }]],
    [() => api.path.resolveDirectory("appData"), ["plugin:path|resolve_directory", { directory: "appData" }]],
    [() => api.window.isVisible(), ["plugin:window|is_visible", {}]],
    [() => api.window.getWindow("meeting-1").title(), ["plugin:window|title", { label: "meeting-1" }]],
    [() => api.window.monitorFromPoint(1, 2), ["plugin:window|monitor_from_point", { x: 1, y: 2 }]],
    [() => api.webview.size(), ["plugin:webview|webview_size", {}]],
    [() => api.webview.getWebview("meeting-1").close(), ["plugin:webview|webview_close", { label: "meeting-1" }]],
    [
      () => api.webview.createWindow("meeting-2", { url: "m.html", width: 3 }),
      ["plugin:webview|create_webview_window", { label: "meeting-2", url: "m.html", options: { url: "m.html", width: 3 } }],
    ],
  ];
  for (const [make, expected] of cases) {
    make();
    same(page.lastCall().slice(1), expected, expected[0]);
  }
  // The window's own handle answers what the page sees of it.
  const opened = api.webview.createWindow("meeting-3", {});
  const id = page.lastCall()[0];
  page.reply(JSON.stringify([id, true, null]));
  const handle = await opened;
  handle.size();
  same(page.lastCall().slice(1), ["plugin:webview|webview_size", { label: "meeting-3" }]);
});

check("event listeners on channels, emit and emit_to", async () => {
  const page = makePage();
  const api = page.context.__KEEL__;
  for (const [listen, key, extra, stopKey, idKey] of [
    [(fn) => api.event.listen("done", fn, { target: "meeting-1" }), "plugin:event|listen",
      { target: "meeting-1" }, "plugin:event|unlisten", "eventId"],
    [(fn) => api.app.onEvent("done", fn), "plugin:app|register_listener", {},
      "plugin:app|remove_listener", "id"],
  ]) {
    const heard = [];
    const listening = listen((m) => heard.push(m.payload));
    const [id, cmd, args] = page.lastCall();
    same([cmd, args.event, args.target], [key, "done", extra.target ?? null], key);
    assert.strictEqual(typeof args.handler, "number");
    page.reply(`[${id},true,41]`);
    const unlisten = await listening;
    page.reply(`[${args.handler},true,{"event":"done","id":41,"payload":"one"}]`);
    unlisten();
    same(page.lastCall().slice(1), [stopKey, { event: "done", [idKey]: 41 }], stopKey);
    // Nothing reaches the handler once it stopped listening.
    page.reply(`[${args.handler},true,{"event":"done","id":41,"payload":"two"}]`);
    same(heard, ["one"], key);
  }
  // A refused listen leaves no channel behind, and the page sees the refusal.
  const refused = api.event.listen("bad name", () => {});
  const [rid, , rargs] = page.lastCall();
  page.reply(`[${rid},false,"invalid event name"]`);
  await assert.rejects(refused, (e) => e === "invalid event name");
  page.reply(`[${rargs.handler},true,{"payload":"x"}]`);
  api.event.emit("a", { b: 1 });
  same(page.lastCall().slice(1), ["plugin:event|emit", { event: "a", payload: { b: 1 } }]);
  api.event.emitTo("main", "a");
  same(page.lastCall().slice(1), ["plugin:event|emit_to", { target: "main", event: "a" }]);
});

check("menus: made, filled and changed through handles", async () => {
  const page = makePage();
  const { menu } = page.context.__KEEL__;
  const answer = (value) => page.reply(JSON.stringify([page.lastCall()[0], true, value]));
  const made = async (p, value) => {
    answer(value);
    return p;
  };
  const m = await made(
    menu.Menu.new({ items: [{ kind: "Icon", id: "i", icon: { rid: 4 } }] }),
    [10, "bar"],
  );
  same(page.lastCall().slice(1), [
    "plugin:menu|new",
    { kind: "Menu", options: { items: [{ kind: "Icon", id: "i", icon: 4 }] } },
  ]);
  same([m.rid, m.id, m.kind], [10, "bar", "Menu"]);
  const go = await made(menu.MenuItem.new({ id: "go", text: "Go" }), [11, "go"]);
  const check = await made(menu.CheckMenuItem.new({ id: "c" }), [12, "c"]);
  const icon = await made(menu.IconMenuItem.new({ icon: { rid: 5 } }), [13, "x"]);
  same(page.lastCall().slice(1), ["plugin:menu|new", { kind: "Icon", options: { icon: 5 } }]);
  const cases = [
    // [call, command, arguments besides the handle's rid, handle (none: a maker)]
    [() => menu.Menu.default(), "create_default", {}],
    [() => menu.PredefinedMenuItem.new({ item: "Copy" }), "new", { kind: "Predefined", options: { item: "Copy" } }],
    [() => menu.Submenu.new(), "new", { kind: "Submenu", options: null }],
    [() => m.append([go, 12]), "append", { items: [11, 12] }, m],
    [() => m.prepend(go), "prepend", { items: [11] }, m],
    [() => m.insert([check], 1), "insert", { items: [12], position: 1 }, m],
    [() => m.remove(go), "remove", { item: 11 }, m],
    [() => m.popup({ x: 3, y: 4 }), "popup", { at: { x: 3, y: 4 } }, m],
    [() => m.popup(undefined, "meeting-1"), "popup", { at: null, label: "meeting-1" }, m],
    [() => m.setAsWindowMenu(), "set_as_window_menu", {}, m],
    [() => m.setAsAppMenu(), "set_as_app_menu", {}, m],
    [() => go.setText("Went"), "set_text", { text: "Went" }, go],
    [() => go.isEnabled(), "is_enabled", {}, go],
    [() => go.setEnabled(false), "set_enabled", { enabled: false }, go],
    [() => go.setAccelerator("CmdOrCtrl+Shift+K"), "set_accelerator", { accelerator: "CmdOrCtrl+Shift+K" }, go],
    [() => go.setAccelerator(null), "set_accelerator", { accelerator: null }, go],
    [() => check.setChecked(true), "set_checked", { checked: true }, check],
    [() => check.isChecked(), "is_checked", {}, check],
    [() => icon.setIcon({ rid: 6 }), "set_icon", { icon: 6 }, icon],
    [() => icon.setIcon(null), "set_icon", { icon: null }, icon],
  ];
  for (const [make, command, args, handle] of cases) {
    make();
    const expected = handle ? { rid: handle.rid, ...args } : args;
    same(page.lastCall().slice(1), ["plugin:menu|" + command, expected], command);
  }
  // Each handle has the calls of its kind only.
  assert.strictEqual(go.isChecked, undefined);
  assert.strictEqual(go.append, undefined);
  assert.strictEqual(m.setAccelerator, undefined);
  // Items the shell names come back as handles of their kinds.
  const listed = m.items();
  answer([{ rid: 20, kind: "Check", id: "c" }, { rid: 21, kind: "Submenu", id: "s" }]);
  const [c2, s2] = await listed;
  same([c2.rid, c2.kind, typeof c2.setChecked, s2.kind, typeof s2.get], [20, "Check", "function", "Submenu", "function"]);
  const found = s2.get("deep");
  same(page.lastCall().slice(1), ["plugin:menu|get", { rid: 21, id: "deep" }]);
  answer(null);
  assert.strictEqual(await found, null);
  const taken = m.removeAt(0);
  same(page.lastCall().slice(1), ["plugin:menu|remove_at", { rid: 10, position: 0 }]);
  answer({ rid: 22, kind: "MenuItem", id: "go" });
  same([(await taken).rid, (await taken).id], [22, "go"]);
  m.close();
  same(page.lastCall().slice(1), ["plugin:resources|close", { rid: 10 }]);
  // A refused creation reaches the page as the shell's text.
  const refused = menu.Menu.new({ items: 3 });
  page.reply(JSON.stringify([page.lastCall()[0], false, "invalid args `options`"]));
  await assert.rejects(refused, (e) => e === "invalid args `options`");
});

check("trays: made with handles, found by id and set", async () => {
  const page = makePage();
  const { tray } = page.context.__KEEL__;
  const answer = (value) => page.reply(JSON.stringify([page.lastCall()[0], true, value]));
  const making = tray.TrayIcon.new({ id: "t", icon: { rid: 4 }, menu: { rid: 9 }, tooltip: "Hi" });
  same(page.lastCall().slice(1), [
    "plugin:tray|new",
    { options: { id: "t", icon: 4, menu: 9, tooltip: "Hi" } },
  ]);
  answer([30, "t"]);
  const t = await making;
  same([t.rid, t.id], [30, "t"]);
  const cases = [
    [() => t.setIcon({ rid: 5 }), "set_icon", { icon: 5 }],
    [() => t.setIcon(null), "set_icon", { icon: null }],
    [() => t.setMenu({ rid: 9 }), "set_menu", { menu: 9 }],
    [() => t.setMenu(), "set_menu", { menu: null }],
    [() => t.setTooltip("Busy"), "set_tooltip", { tooltip: "Busy" }],
    [() => t.setTitle(null), "set_title", { title: null }],
    [() => t.setVisible(false), "set_visible", { visible: false }],
    [() => t.setShowMenuOnLeftClick(true), "set_show_menu_on_left_click", { onLeft: true }],
    [() => t.setTempDirPath("/tmp/icons"), "set_temp_dir_path", { path: "/tmp/icons" }],
  ];
  for (const [make, command, args] of cases) {
    make();
    same(page.lastCall().slice(1), ["plugin:tray|" + command, { rid: 30, ...args }], command);
  }
  tray.TrayIcon.new();
  same(page.lastCall().slice(1), ["plugin:tray|new", { options: {} }]);
  for (const [rid, expected] of [[30, 30], [null, null]]) {
    const found = tray.TrayIcon.getById("t");
    same(page.lastCall().slice(1), ["plugin:tray|get_by_id", { id: "t" }]);
    answer(rid);
    const handle = await found;
    assert.strictEqual(handle === null ? null : handle.rid, expected);
  }
  tray.TrayIcon.removeById("t");
  same(page.lastCall().slice(1), ["plugin:tray|remove_by_id", { id: "t" }]);
  t.close();
  same(page.lastCall().slice(1), ["plugin:resources|close", { rid: 30 }]);
});

runChecks(checks);
