// A link that the web application opens in a new tab, on the page's own origin, becomes a
// marked navigation (app_window=1). The frame's navigation hook opens the address without the
// marker in a viewer window and cancels the navigation, so the page stays. Links to other
// origins are left alone: they reach the new-window hook, which sends them to the browser.
// Capture phase on the document, so the click is seen before the page's own handlers.
document.addEventListener('click', function (event) {
  'use strict';
  if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.ctrlKey || event.shiftKey) return;
  var target = event.target;
  if (!target || typeof target.closest !== 'function') return;
  var link = target.closest('a[href]');
  if (!link) return;
  if ((link.getAttribute('target') || '').toLowerCase() !== '_blank') return;
  // An SVG link's href is not a string; its attribute is the address then.
  var href = typeof link.href === 'string' ? link.href : link.getAttribute('href');
  var url;
  try {
    url = new URL(href, location.href);
  } catch (e) {
    return;
  }
  if (url.origin !== location.origin) return;
  event.preventDefault();
  url.searchParams.set('app_window', '1');
  location.href = url.href;
}, true);
