// window.__KEEL__.process: end or restart the application.
(function () {
  "use strict";
  const api = window.__KEEL__;
  if (!api) return;
  const invoke = api.invoke;

  Object.defineProperty(api, "process", {
    value: Object.freeze({
      exit: function (code) {
        return invoke("plugin:process|exit", { code: code === undefined ? 0 : code });
      },
      relaunch: function () {
        return invoke("plugin:process|restart", {});
      },
    }),
    enumerable: true,
  });
})();
