// Page-script API member for the updater service.
(function () {
  'use strict';
  var api = window.__VELMORA__;
  if (!api) return;
  api.updater = {
    check: function (options) {
      return api.core.invoke('plugin:updater|check', options || {});
    },
    downloadAndInstall: function (rid) {
      return api.core.invoke('plugin:updater|download_and_install', { rid: rid });
    },
  };
})();
