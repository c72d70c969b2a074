// Page-script API member for the system-browser opener.
(function () {
  'use strict';
  var api = window.__VELMORA__;
  if (!api) return;
  api.opener = {
    openUrl: function (url) {
      return api.core.invoke('plugin:opener|open_url', { url: String(url) });
    },
  };
})();
