// window.__KEEL__.path: path arithmetic and the well-known directories. No file is touched.
(function () {
  "use strict";
  const api = window.__KEEL__;
  if (!api) return;
  const invoke = api.invoke;
  const slice = Array.prototype.slice;
  function onPath(command) {
    return function (path) {
      return invoke("plugin:path|" + command, { path: path });
    };
  }
  Object.defineProperty(api, "path", {
    value: Object.freeze({
      join: function () {
        return invoke("plugin:path|join", { paths: slice.call(arguments) });
      },
      resolve: function () {
        return invoke("plugin:path|resolve", { paths: slice.call(arguments) });
      },
      normalize: onPath("normalize"),
      dirname: onPath("dirname"),
      extname: onPath("extname"),
      isAbsolute: onPath("is_absolute"),
      basename: function (path, ext) {
        return invoke("plugin:path|basename", { path: path, ext: ext });
      },
      resolveDirectory: function (directory, path) {
        return invoke("plugin:path|resolve_directory", { directory: directory, path: path });
      },
    }),
    enumerable: true,
  });
})();
