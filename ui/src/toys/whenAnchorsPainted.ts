// Resolves once the page holds a toy anchor and a frame with it has been painted. The overlay
// waits for it before loading three.js and compiling its shaders: on software GL that work
// takes the main thread for a good part of a second, and the first screen (the sign-in
// showcase, the server cards) must reach the glass first. Anchors appear only with the data
// they stand for, so a screen still loading keeps the overlay waiting. Aborting stops the wait.
export function whenAnchorsPainted(root: ParentNode & Node, signal: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    let frame = 0;
    const hasAnchor = (): boolean => root.querySelector('[data-toy-card]') !== null;
    // The first frame callback runs before the anchor's frame paints, the second after it.
    const afterPaint = (): void => {
      frame = requestAnimationFrame(() => {
        frame = requestAnimationFrame(() => {
          signal.removeEventListener('abort', stop);
          resolve();
        });
      });
    };
    const watch = new MutationObserver(() => {
      if (!hasAnchor()) return;
      watch.disconnect();
      afterPaint();
    });
    const stop = (): void => {
      watch.disconnect();
      cancelAnimationFrame(frame);
    };
    if (signal.aborted) return;
    signal.addEventListener('abort', stop, { once: true });
    if (hasAnchor()) afterPaint();
    else watch.observe(root, { childList: true, subtree: true });
  });
}
