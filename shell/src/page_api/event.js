// window.__KEEL__.event: listen to named events and emit them to every window or one.
(function () {
  "use strict";
  const api = window.__KEEL__;
  if (!api) return;
  const invoke = api.invoke;
  const channel = api.channel;

  // handler gets {event, id, payload}; the answer is a function that stops listening.
  function listenOn(listenKey, unlistenKey, idKey, event, handler, extra) {
    const messages = channel(handler);
    const args = Object.assign({ event: event, handler: messages.id }, extra);
    return invoke(listenKey, args).then(
      function (id) {
        return function () {
          messages.close();
          const stop = { event: event };
          stop[idKey] = id;
          return invoke(unlistenKey, stop);
        };
      },
      function (error) {
        messages.close();
        throw error;
      },
    );
  }

  Object.defineProperty(api, "event", {
    value: Object.freeze({
      listen: function (event, handler, options) {
        const target = options && options.target;
        return listenOn("plugin:event|listen", "plugin:event|unlisten", "eventId", event,
          handler, target === undefined ? {} : { target: target });
      },
      once: function (event, handler, options) {
        let stop = null;
        let done = false;
        const promise = this.listen(event, function (message) {
          if (done) return;
          done = true;
          if (stop) stop();
          handler(message);
        }, options);
        return promise.then(function (unlisten) {
          stop = unlisten;
          if (done) unlisten();
          return unlisten;
        });
      },
      emit: function (event, payload) {
        return invoke("plugin:event|emit", { event: event, payload: payload });
      },
      emitTo: function (target, event, payload) {
        return invoke("plugin:event|emit_to", { target: target, event: event, payload: payload });
      },
    }),
    enumerable: true,
  });
})();
