// window.__KEEL__.image: RGBA images held by the shell for the page, by resource id.
(function () {
  "use strict";
  const api = window.__KEEL__;
  if (!api) return;
  const invoke = api.invoke;

  function Image(rid) {
    this.rid = rid;
  }
  Image.prototype.rgba = function () {
    return invoke("plugin:image|rgba", { rid: this.rid });
  };
  Image.prototype.size = function () {
    return invoke("plugin:image|size", { rid: this.rid });
  };
  Image.prototype.close = function () {
    return invoke("plugin:resources|close", { rid: this.rid });
  };
  function made(rid) {
    return new Image(rid);
  }
  // Bytes as the shell reads them: an array of integers 0-255.
  function bytesOf(data) {
    return Array.from(data instanceof ArrayBuffer ? new Uint8Array(data) : data);
  }

  Object.defineProperty(api, "image", {
    value: Object.freeze({
      Image: Object.freeze({
        new: function (rgba, width, height) {
          return invoke("plugin:image|new", { rgba: bytesOf(rgba), width: width, height: height })
            .then(made);
        },
        fromBytes: function (bytes) {
          return invoke("plugin:image|from_bytes", { bytes: bytesOf(bytes) }).then(made);
        },
        fromPath: function (path) {
          return invoke("plugin:image|from_path", { path: path }).then(made);
        },
      }),
    }),
    enumerable: true,
  });
})();
