// The page-script API: window.__VELMORA__ with core.invoke and the event functions.
(function () {
  'use strict';
  var ipc = window.__VELMORA_IPC__;
  if (!ipc || window.__VELMORA__) return;

  function invoke(cmd, args) {
    return ipc.post(cmd, args);
  }

  function transformCallback(fn, once) {
    return ipc.transformCallback(fn, once);
  }

  function listen(event, handler, options) {
    var target = (options && options.target) || { kind: 'Any' };
    if (typeof target === 'string') target = { kind: 'AnyLabel', label: target };
    var id = ipc.transformCallback(handler, false);
    return invoke('plugin:event|listen', { event: event, target: target, handler: id }).then(
      function (eventId) {
        return function unlisten() {
          ipc.unregisterCallback(id);
          return invoke('plugin:event|unlisten', { event: event, eventId: eventId });
        };
      },
      function (error) {
        ipc.unregisterCallback(id);
        throw error;
      }
    );
  }

  function once(event, handler, options) {
    var unlisten = null;
    return listen(
      event,
      function (e) {
        if (unlisten) unlisten();
        handler(e);
      },
      options
    ).then(function (u) {
      unlisten = u;
      return u;
    });
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: event, payload: payload });
  }

  function emitTo(target, event, payload) {
    if (typeof target === 'string') target = { kind: 'AnyLabel', label: target };
    return invoke('plugin:event|emit_to', { target: target, event: event, payload: payload });
  }

  function appQuery(name) {
    return function () {
      return invoke('plugin:app|' + name);
    };
  }

  // Without a label, window and web-view queries answer for the calling page's own.
  function windowQuery(name) {
    return function (label) {
      return invoke('plugin:window|' + name, label ? { label: label } : {});
    };
  }

  function webviewQuery(name) {
    return function (label) {
      return invoke('plugin:webview|' + name, label ? { label: label } : {});
    };
  }

  function pathCall(name) {
    return function (args) {
      return invoke('plugin:path|' + name, args);
    };
  }

  var api = {
    core: { invoke: invoke, transformCallback: transformCallback },
    event: { listen: listen, once: once, emit: emit, emitTo: emitTo },
    app: {
      getName: appQuery('name'),
      getVersion: appQuery('version'),
      getIdentifier: appQuery('identifier'),
      getShellVersion: appQuery('shell_version'),
    },
    window: {
      innerSize: windowQuery('inner_size'),
      scaleFactor: windowQuery('scale_factor'),
      title: windowQuery('title'),
      isFocused: windowQuery('is_focused'),
      isVisible: windowQuery('is_visible'),
      getAll: function () {
        return invoke('plugin:window|get_all_windows');
      },
    },
    webview: {
      position: webviewQuery('webview_position'),
      size: webviewQuery('webview_size'),
      getAll: function () {
        return invoke('plugin:webview|get_all_webviews');
      },
    },
    path: {
      basename: pathCall('basename'),
      dirname: pathCall('dirname'),
      extname: pathCall('extname'),
      isAbsolute: pathCall('is_absolute'),
      join: pathCall('join'),
      normalize: pathCall('normalize'),
      resolve: pathCall('resolve'),
      resolveDirectory: pathCall('resolve_directory'),
    },
  };
  Object.defineProperty(window, '__VELMORA__', { value: api, writable: false, configurable: false });
})();
