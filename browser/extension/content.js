// Tells the background that the user clicked a link holding Alt or Shift: the browser keeps the
// download that follows ("Save link as" with a modifier too).
'use strict';
(() => {
  const api = globalThis.browser ?? globalThis.chrome;
  const tell = (event) => {
    if (!event.altKey && !event.shiftKey) return;
    api.runtime.sendMessage({ kind: 'keep-next-download' }).catch(() => {});
  };
  for (const type of ['click', 'auxclick', 'contextmenu']) {
    window.addEventListener(type, tell, { capture: true, passive: true });
  }
})();
