// window.__KEEL__.opener: opens addresses outside the application, and hands it the links that
// the user opens in a new window or with Ctrl or Shift.
(function () {
  "use strict";
  const api = window.__KEEL__;
  if (!api) return;
  const invoke = api.invoke;
  const openable = { "http:": true, "https:": true, "mailto:": true, "tel:": true };

  function openUrl(url, withProgram) {
    return invoke("plugin:opener|open_url", { url: url, with: withProgram });
  }

  function linkOf(node) {
    for (; node; node = node.parentNode || node.host) {
      const tag = typeof node.tagName === "string" ? node.tagName.toUpperCase() : "";
      if ((tag === "A" || tag === "AREA") && typeof node.href === "string" && node.href) {
        return node;
      }
    }
    return null;
  }

  window.addEventListener(
    "click",
    function (event) {
      if (event.defaultPrevented || event.button !== 0 || event.altKey || event.metaKey) return;
      const link = linkOf(event.target);
      if (!link) return;
      if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
      let protocol;
      try {
        protocol = new URL(link.href).protocol;
      } catch (_) {
        return;
      }
      if (!openable[protocol]) return;
      event.preventDefault();
      openUrl(link.href).catch(function (error) {
        if (typeof console !== "undefined") console.error("opening " + link.href + ":", error);
      });
    },
    true,
  );

  Object.defineProperty(api, "opener", {
    value: Object.freeze({ openUrl: openUrl }),
    enumerable: true,
  });
})();
