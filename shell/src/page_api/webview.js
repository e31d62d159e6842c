// window.__KEEL__.webview: opens the page's "meeting-*" windows; the web views' geometry.
(function () {
  "use strict";
  const api = window.__KEEL__;
  if (!api) return;
  const invoke = api.invoke;
  function getWebview(label) {
    const args = label === undefined ? {} : { label: label };
    return Object.freeze({
      position: function () {
        return invoke("plugin:webview|webview_position", args);
      },
      size: function () {
        return invoke("plugin:webview|webview_size", args);
      },
      close: function () {
        return invoke("plugin:webview|webview_close", args);
      },
      toggleDevtools: function () {
        return invoke("plugin:webview|internal_toggle_devtools", args);
      },
    });
  }
  const own = getWebview(undefined);
  Object.defineProperty(api, "webview", {
    value: Object.freeze({
      // options: the window options of a configured window; options.url the address.
      createWindow: function (label, options) {
        const opts = options || {};
        return invoke("plugin:webview|create_webview_window", {
          label: label,
          url: opts.url,
          options: opts,
        }).then(function () {
          return getWebview(label);
        });
      },
      getWebview: getWebview,
      getAllWebviews: function () {
        return invoke("plugin:webview|get_all_webviews", {});
      },
      position: own.position,
      size: own.size,
      close: own.close,
      toggleDevtools: own.toggleDevtools,
    }),
    enumerable: true,
  });
})();
