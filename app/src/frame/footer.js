// Adds the app's version and platform to the web application's footer, once per document.
// The build writes the version in; the frame writes its platform word into the one place
// marked for it (footer_script) each time it makes a web view.
document.addEventListener('DOMContentLoaded', function () {
  'use strict';
  var span = document.querySelector('.app-footer span');
  if (!span) return;
  // A footer already marked keeps its text, so the version is never added twice.
  if (span.dataset.appVersion) return;
  span.dataset.appVersion = '1';
  span.textContent = span.textContent + ' \u00b7 App @VELMORA_APP_VERSION@ ({{platform}})';
});
