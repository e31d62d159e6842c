// window.__KEEL__.app: the program's name, version and identifier.
(function () {
  "use strict";
  const api = window.__KEEL__;
  if (!api) return;
  const invoke = api.invoke;
  function call(command) {
    return function () {
      return invoke("plugin:app|" + command, {});
    };
  }
  Object.defineProperty(api, "app", {
    value: Object.freeze({
      getName: call("name"),
      getVersion: call("version"),
      getIdentifier: call("identifier"),
      getToolkitVersion: call("toolkit_version"),
      getBundleType: call("bundle_type"),
      supportsMultipleWindows: call("supports_multiple_windows"),
    }),
    enumerable: true,
  });
})();
