// When the page has drawn its first View (the panel is shown and the engine has recorded its
// first contentful paint: before the View the page holds no text at all), the wall-clock time
// of that paint in milliseconds since the epoch; null until then.
(() => {
  const voll = document.getElementById('voll');
  const paint = performance.getEntriesByName('first-contentful-paint')[0];
  if (!voll || voll.hidden || !paint) return null;
  return Date.now() - (performance.now() - paint.startTime);
})()
