// Page-script API member for the message-dialog service.
(function () {
  'use strict';
  var api = window.__VELMORA__;
  if (!api) return;
  api.dialog = {
    message: function (message, options) {
      return api.core.invoke('plugin:dialog|message', Object.assign({ message: String(message) }, options || {}));
    },
    ask: function (message, options) {
      return api.core.invoke('plugin:dialog|ask', Object.assign({ message: String(message) }, options || {}));
    },
    confirm: function (message, options) {
      return api.core.invoke('plugin:dialog|confirm', Object.assign({ message: String(message) }, options || {}));
    },
  };
})();
