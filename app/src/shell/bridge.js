// The shell's half of the page bridge. Runs first in every main frame, before the page-script
// API and the page's own scripts. Commands travel to native code through the engine's script
// message handler "velmora"; native code answers with {"ok": value} or {"err": value}.
//
// Everything taken from the built-ins is taken here, while they are still the engine's own:
// the page may replace them later, and must not reach into the bridge through them.
(function () {
  'use strict';
  if (window.__VELMORA_IPC__) return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velmora;
  var bind = Function.prototype.bind;
  var call = Function.prototype.call;
  // uncurry(f)(self, ...args) runs f with `this` = self, without any lookup at call time.
  var uncurry = bind.call(bind, call);
  var postMessage = handler ? bind.call(handler.postMessage, handler) : null;
  var then = uncurry(Promise.prototype.then);
  var reject = bind.call(Promise.reject, Promise);
  var parse = JSON.parse;
  var hasOwn = uncurry(Object.prototype.hasOwnProperty);
  var mapGet = uncurry(Map.prototype.get);
  var mapSet = uncurry(Map.prototype.set);
  var mapDelete = uncurry(Map.prototype.delete);
  var isView = ArrayBuffer.isView;
  var arrayFrom = Array.from;
  var toString = String;
  var freeze = Object.freeze;
  var defineProperty = Object.defineProperty;
  var ArrayBufferCtor = ArrayBuffer;
  var Uint8ArrayCtor = Uint8Array;
  var byteLength = uncurry(Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, 'byteLength').get);
  var callbacks = new Map();
  var nextId = 1;

  function transformCallback(fn, once) {
    var id = nextId++;
    mapSet(callbacks, id, { fn: fn, once: !!once });
    return id;
  }

  function unregisterCallback(id) {
    mapDelete(callbacks, id);
  }

  function runCallback(id, data) {
    var entry = mapGet(callbacks, id);
    if (!entry) return;
    if (entry.once) mapDelete(callbacks, id);
    entry.fn(data);
  }

  function bytesOf(buffer, offset, length) {
    return arrayFrom(new Uint8ArrayCtor(buffer, offset, length));
  }

  function post(cmd, args) {
    if (!postMessage) return reject('the page bridge is not available');
    // Literals only: assigning a member would run a setter the page put on Object.prototype.
    var name = toString(cmd);
    var message;
    if (args instanceof ArrayBufferCtor) {
      message = { cmd: name, bytes: bytesOf(args, 0, byteLength(args)) };
    } else if (isView(args)) {
      message = { cmd: name, bytes: bytesOf(args.buffer, args.byteOffset, args.byteLength) };
    } else if (args !== undefined) {
      message = { cmd: name, payload: args };
    } else {
      message = { cmd: name };
    }
    return then(postMessage(message), function (text) {
      var answer = parse(text);
      if (hasOwn(answer, 'err')) throw answer.err;
      return answer.ok;
    });
  }

  defineProperty(window, '__VELMORA_IPC__', {
    value: freeze({
      post: post,
      transformCallback: transformCallback,
      unregisterCallback: unregisterCallback,
      runCallback: runCallback,
    }),
    writable: false,
    configurable: false,
  });
})();
