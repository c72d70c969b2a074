// Runs before the shell's bridge, in the top frame only. The script message handler is
// reachable from every frame of the page, including cross-origin sub-frames, and the native
// side cannot tell which frame posted a message. So every message of the top frame carries a
// key that only this frame's scripts know; native code drops messages without it. The native
// side appends the call with the key.
(function (key) {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.velmora;
  if (handler) {
    // Bound now: calling the bound function looks nothing up on built-ins that the page may
    // replace later (Function.prototype.call, say), so the key never passes through page code.
    var post = Function.prototype.bind.call(handler.postMessage, handler);
    Object.defineProperty(handler, 'postMessage', {
      value: function (message) {
        return post({ key: key, message: message });
      },
      writable: false,
      configurable: false,
    });
  }
})
