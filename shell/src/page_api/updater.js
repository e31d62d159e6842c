// window.__KEEL__.updater: check for an update, then download and install it.
(function () {
  "use strict";
  const api = window.__KEEL__;
  if (!api) return;
  const invoke = api.invoke;
  const channel = api.channel;

  // An available update: the fields of the native answer, and the calls that act on it by its
  // resource id. Progress events arrive on a channel that lives as long as the call.
  function Update(fields) {
    for (const key of Object.keys(fields)) this[key] = fields[key];
  }
  function withProgress(cmd, update, onEvent, options) {
    const events = channel(onEvent);
    const args = Object.assign({}, options, { rid: update.rid, onEvent: events.id });
    return invoke(cmd, args).finally(events.close);
  }
  Update.prototype.download = function (onEvent, options) {
    return withProgress("plugin:updater|download", this, onEvent, options);
  };
  Update.prototype.install = function () {
    return invoke("plugin:updater|install", { rid: this.rid });
  };
  Update.prototype.downloadAndInstall = function (onEvent, options) {
    return withProgress("plugin:updater|download_and_install", this, onEvent, options);
  };
  Update.prototype.close = function () {
    return invoke("plugin:resources|close", { rid: this.rid });
  };

  function check(options) {
    return invoke("plugin:updater|check", options === undefined ? {} : options).then(
      function (answer) {
        return answer && typeof answer === "object" ? new Update(answer) : null;
      },
    );
  }

  Object.defineProperty(api, "updater", {
    value: Object.freeze({ check: check }),
    enumerable: true,
  });
})();
