// The shell's half of the page bridge. Runs first in every main frame, before the page-script
// API and the page's own scripts. Commands travel to native code through the engine's script
// message handler "velmora"; native code answers with {"ok": value} or {"err": value}.
(function () {
  'use strict';
  if (window.__VELMORA_IPC__) return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velmora;
  var callbacks = new Map();
  var nextId = 1;

  function transformCallback(fn, once) {
    var id = nextId++;
    callbacks.set(id, { fn: fn, once: !!once });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function runCallback(id, data) {
    var entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    entry.fn(data);
  }

  function post(cmd, args) {
    if (!handler) return Promise.reject('the page bridge is not available');
    var message = { cmd: String(cmd) };
    if (args instanceof ArrayBuffer) {
      message.bytes = Array.from(new Uint8Array(args));
    } else if (ArrayBuffer.isView(args)) {
      message.bytes = Array.from(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
    } else if (args !== undefined) {
      message.payload = args;
    }
    return handler.postMessage(message).then(function (text) {
      var answer = JSON.parse(text);
      if ('err' in answer) throw answer.err;
      return answer.ok;
    });
  }

  Object.defineProperty(window, '__VELMORA_IPC__', {
    value: Object.freeze({
      post: post,
      transformCallback: transformCallback,
      unregisterCallback: unregisterCallback,
      runCallback: runCallback,
    }),
    writable: false,
    configurable: false,
  });
})();
