// window.__KEEL__.window: the state and geometry of a window (the calling one unless a granted
// label is named), the monitors and the pointer.
(function () {
  "use strict";
  const api = window.__KEEL__;
  if (!api) return;
  const invoke = api.invoke;
  const perWindow = {
    title: "title",
    theme: "theme",
    scaleFactor: "scale_factor",
    innerPosition: "inner_position",
    outerPosition: "outer_position",
    innerSize: "inner_size",
    outerSize: "outer_size",
    isVisible: "is_visible",
    isFocused: "is_focused",
    isMaximized: "is_maximized",
    isMinimized: "is_minimized",
    isFullscreen: "is_fullscreen",
    isDecorated: "is_decorated",
    isResizable: "is_resizable",
    isMaximizable: "is_maximizable",
    isMinimizable: "is_minimizable",
    isClosable: "is_closable",
    isEnabled: "is_enabled",
    isAlwaysOnTop: "is_always_on_top",
    show: "show",
    hide: "hide",
    setFocus: "set_focus",
    toggleMaximize: "internal_toggle_maximize",
    currentMonitor: "current_monitor",
  };
  // A handle on the window with that label; none: the calling window.
  function getWindow(label) {
    const handle = {};
    for (const name in perWindow) {
      const command = "plugin:window|" + perWindow[name];
      handle[name] = function () {
        return invoke(command, label === undefined ? {} : { label: label });
      };
    }
    return Object.freeze(handle);
  }
  const own = getWindow(undefined);
  const members = {
    getWindow: getWindow,
    getAllWindows: function () {
      return invoke("plugin:window|get_all_windows", {});
    },
    availableMonitors: function () {
      return invoke("plugin:window|available_monitors", {});
    },
    primaryMonitor: function () {
      return invoke("plugin:window|primary_monitor", {});
    },
    monitorFromPoint: function (x, y) {
      return invoke("plugin:window|monitor_from_point", { x: x, y: y });
    },
    cursorPosition: function () {
      return invoke("plugin:window|cursor_position", {});
    },
  };
  for (const name in own) members[name] = own[name];
  Object.defineProperty(api, "window", { value: Object.freeze(members), enumerable: true });
})();
