// window.__KEEL__.app: the program's name, version and identifier, and the shell's own events.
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
  // The shell's own application events ("keel://window-created", "keel://window-destroyed"):
  // handler gets {event, id, payload}; the answer is a function that stops listening.
  function onEvent(event, handler) {
    const messages = api.channel(handler);
    return invoke("plugin:app|register_listener", { event: event, handler: messages.id }).then(
      function (id) {
        return function () {
          messages.close();
          return invoke("plugin:app|remove_listener", { event: event, id: id });
        };
      },
      function (error) {
        messages.close();
        throw error;
      },
    );
  }
  Object.defineProperty(api, "app", {
    value: Object.freeze({
      getName: call("name"),
      getVersion: call("version"),
      getIdentifier: call("identifier"),
      getToolkitVersion: call("toolkit_version"),
      getBundleType: call("bundle_type"),
      supportsMultipleWindows: call("supports_multiple_windows"),
      onEvent: onEvent,
    }),
    enumerable: true,
  });
})();
