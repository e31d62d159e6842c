// window.__KEEL__.menu: the page's menus and items, held by the shell by resource id. An item
// activated is heard as "keel://menu-event" with {id} through __KEEL__.event.listen.
(function () {
  "use strict";
  const api = window.__KEEL__;
  if (!api) return;
  const invoke = api.invoke;

  // Handles or plain resource ids are both taken where the shell wants a rid.
  function ridOf(value) {
    return value !== null && typeof value === "object" ? value.rid : value;
  }
  function orNull(value) {
    return value === undefined || value === null ? null : ridOf(value);
  }
  // Icons in options, nested items' included, go as image rids.
  function optionsOf(options) {
    if (options === undefined || options === null || typeof options !== "object") return options;
    const out = Object.assign({}, options);
    if (out.icon !== undefined) out.icon = orNull(out.icon);
    if (Array.isArray(out.items)) out.items = out.items.map(optionsOf);
    return out;
  }
  function call(handle, command, args) {
    return invoke("plugin:menu|" + command, Object.assign({ rid: handle.rid }, args));
  }

  const itemMethods = {
    text: function () {
      return call(this, "text", {});
    },
    setText: function (text) {
      return call(this, "set_text", { text: text });
    },
    isEnabled: function () {
      return call(this, "is_enabled", {});
    },
    setEnabled: function (enabled) {
      return call(this, "set_enabled", { enabled: enabled });
    },
    close: function () {
      return invoke("plugin:resources|close", { rid: this.rid });
    },
  };
  const checkMethods = {
    isChecked: function () {
      return call(this, "is_checked", {});
    },
    setChecked: function (checked) {
      return call(this, "set_checked", { checked: checked });
    },
  };
  const menuMethods = {
    append: function (items) {
      return call(this, "append", { items: [].concat(items).map(ridOf) });
    },
    prepend: function (items) {
      return call(this, "prepend", { items: [].concat(items).map(ridOf) });
    },
    insert: function (items, position) {
      return call(this, "insert", { items: [].concat(items).map(ridOf), position: position });
    },
    remove: function (item) {
      return call(this, "remove", { item: ridOf(item) });
    },
    removeAt: function (position) {
      return call(this, "remove_at", { position: position }).then(wrapOrNull);
    },
    items: function () {
      return call(this, "items", {}).then(function (list) {
        return list.map(wrap);
      });
    },
    get: function (id) {
      return call(this, "get", { id: id }).then(wrapOrNull);
    },
    // at: {x, y} over the web view, else at the pointer; label: a granted window, else this one.
    popup: function (at, label) {
      return call(this, "popup", { at: at === undefined ? null : at, label: label });
    },
    setAsWindowMenu: function (label) {
      return call(this, "set_as_window_menu", { label: label });
    },
    setAsAppMenu: function () {
      return call(this, "set_as_app_menu", {});
    },
  };

  function kindOf(kind, methods) {
    function Handle(rid, id) {
      this.rid = rid;
      this.id = id;
      this.kind = kind;
    }
    Object.assign(Handle.prototype, itemMethods);
    for (const m of methods) Object.assign(Handle.prototype, m);
    return Handle;
  }
  const acceleratorMethods = {
    // "CmdOrCtrl+Shift+K"; null takes it away.
    setAccelerator: function (accelerator) {
      return call(this, "set_accelerator", {
        accelerator: accelerator === undefined ? null : accelerator,
      });
    },
  };
  const iconMethods = {
    setIcon: function (image) {
      return call(this, "set_icon", { icon: orNull(image) });
    },
  };
  const kinds = {
    Menu: kindOf("Menu", [menuMethods]),
    Submenu: kindOf("Submenu", [menuMethods]),
    MenuItem: kindOf("MenuItem", [acceleratorMethods]),
    Check: kindOf("Check", [acceleratorMethods, checkMethods]),
    Radio: kindOf("Radio", [acceleratorMethods, checkMethods]),
    Icon: kindOf("Icon", [acceleratorMethods, iconMethods]),
    Predefined: kindOf("Predefined", []),
  };

  function wrap(summary) {
    const Handle = kinds[summary.kind];
    return new Handle(summary.rid, summary.id);
  }
  function wrapOrNull(summary) {
    return summary === null ? null : wrap(summary);
  }
  function maker(kind) {
    return Object.freeze({
      new: function (options) {
        return invoke("plugin:menu|new", { kind: kind, options: optionsOf(options) || null })
          .then(function (made) {
            return new kinds[kind](made[0], made[1]);
          });
      },
    });
  }

  const menu = maker("Menu");
  Object.defineProperty(api, "menu", {
    value: Object.freeze({
      Menu: Object.freeze({
        new: menu.new,
        default: function () {
          return invoke("plugin:menu|create_default", {}).then(function (made) {
            return new kinds.Menu(made[0], made[1]);
          });
        },
      }),
      Submenu: maker("Submenu"),
      MenuItem: maker("MenuItem"),
      CheckMenuItem: maker("Check"),
      RadioMenuItem: maker("Radio"),
      IconMenuItem: maker("Icon"),
      PredefinedMenuItem: maker("Predefined"),
    }),
    enumerable: true,
  });
})();
