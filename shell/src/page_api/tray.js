// window.__KEEL__.tray: the page's tray icons, held by the shell by resource id.
(function () {
  "use strict";
  const api = window.__KEEL__;
  if (!api) return;
  const invoke = api.invoke;

  // Images and menus go as their resource ids; null takes them away.
  function ridOrNull(value) {
    if (value === undefined || value === null) return null;
    return typeof value === "object" ? value.rid : value;
  }
  function orNull(value) {
    return value === undefined ? null : value;
  }

  function TrayIcon(rid, id) {
    this.rid = rid;
    this.id = id;
  }
  function setter(name, command, key, convert) {
    TrayIcon.prototype[name] = function (value) {
      const args = { rid: this.rid };
      args[key] = convert(value);
      return invoke("plugin:tray|" + command, args);
    };
  }
  const same = function (v) {
    return v;
  };
  setter("setIcon", "set_icon", "icon", ridOrNull);
  setter("setMenu", "set_menu", "menu", ridOrNull);
  setter("setTooltip", "set_tooltip", "tooltip", orNull);
  setter("setTitle", "set_title", "title", orNull);
  setter("setVisible", "set_visible", "visible", same);
  setter("setShowMenuOnLeftClick", "set_show_menu_on_left_click", "onLeft", same);
  setter("setTempDirPath", "set_temp_dir_path", "path", orNull);
  TrayIcon.prototype.close = function () {
    return invoke("plugin:resources|close", { rid: this.rid });
  };

  Object.defineProperty(api, "tray", {
    value: Object.freeze({
      TrayIcon: Object.freeze({
        new: function (options) {
          const given = Object.assign({}, options);
          if (given.icon !== undefined) given.icon = ridOrNull(given.icon);
          if (given.menu !== undefined) given.menu = ridOrNull(given.menu);
          return invoke("plugin:tray|new", { options: given }).then(function (made) {
            return new TrayIcon(made[0], made[1]);
          });
        },
        getById: function (id) {
          return invoke("plugin:tray|get_by_id", { id: id }).then(function (rid) {
            return rid === null ? null : new TrayIcon(rid, id);
          });
        },
        removeById: function (id) {
          return invoke("plugin:tray|remove_by_id", { id: id });
        },
      }),
    }),
    enumerable: true,
  });
})();
