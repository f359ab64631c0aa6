// Resolves once the page holds a toy anchor, a frame with it has been painted and the entrance
// animations then running (the cards' rise, say) have ended. The overlay waits for it before
// loading three.js and compiling its shaders: on software GL that work takes the main thread
// for a good part of a second, and the first screen (the sign-in showcase, the server cards)
// must reach the glass first, its entrance too, which a page painted on its own thread cannot
// animate while the thread is busy. Endless animations (a spinner, the showcase's progress) are
// not waited for, and no entrance holds the overlay back longer than `longestEntrance` ms.
// Anchors appear only with the data they stand for, so a screen still loading keeps the
// overlay waiting. A page that is not shown (a start in the background) paints no frame: there
// the wait ends once the anchors are in and the page is idle, so that the toys are ready when
// the window first shows. Aborting stops the wait.

export interface AnchorWaitOptions {
  // The animations running on the page now (the document's, by default).
  animations?: () => readonly Animation[];
  longestEntrance?: number;
}

// A hidden page waits at most this long for an idle moment.
const IDLE_WAIT_MS = 2000;

const runningAnimations = (): readonly Animation[] =>
  typeof document.getAnimations === 'function' ? document.getAnimations() : [];

// A running animation that ends by itself.
function isEntrance(animation: Animation): boolean {
  if (animation.playState !== 'running') return false;
  const end = animation.effect?.getComputedTiming().endTime;
  return typeof end === 'number' && Number.isFinite(end);
}

export function whenAnchorsPainted(
  root: ParentNode & Node,
  signal: AbortSignal,
  { animations = runningAnimations, longestEntrance = 1000 }: AnchorWaitOptions = {},
): Promise<void> {
  return new Promise((resolve) => {
    let frame = 0;
    let bound = 0;
    let idle = 0;
    let anchored = false;
    const hasAnchor = (): boolean => root.querySelector('[data-toy-card]') !== null;
    const finish = (): void => {
      if (signal.aborted) return;
      stop();
      signal.removeEventListener('abort', stop);
      resolve();
    };
    const afterEntrances = (): void => {
      const entrances = animations().filter(isEntrance);
      if (entrances.length === 0) return finish();
      bound = window.setTimeout(finish, longestEntrance);
      void Promise.allSettled(entrances.map((animation) => animation.finished)).then(finish);
    };
    // The first frame callback runs before the anchor's frame paints, the second after it.
    const afterPaint = (): void => {
      anchored = true;
      if (document.hidden) {
        whenIdle();
        return;
      }
      frame = requestAnimationFrame(() => {
        frame = requestAnimationFrame(afterEntrances);
      });
    };
    // Nothing paints while hidden: the first idle moment will do.
    const whenIdle = (): void => {
      if (idle !== 0) return;
      idle =
        typeof requestIdleCallback === 'function'
          ? requestIdleCallback(finish, { timeout: IDLE_WAIT_MS })
          : window.setTimeout(finish, 0);
    };
    const followVisibility = (): void => {
      if (document.hidden && anchored) whenIdle();
    };
    document.addEventListener('visibilitychange', followVisibility);
    const watch = new MutationObserver(() => {
      if (!hasAnchor()) return;
      watch.disconnect();
      afterPaint();
    });
    const stop = (): void => {
      watch.disconnect();
      cancelAnimationFrame(frame);
      clearTimeout(bound);
      document.removeEventListener('visibilitychange', followVisibility);
      if (idle !== 0) {
        if (typeof cancelIdleCallback === 'function') cancelIdleCallback(idle);
        else clearTimeout(idle);
      }
    };
    if (signal.aborted) return;
    signal.addEventListener('abort', stop, { once: true });
    if (hasAnchor()) afterPaint();
    else watch.observe(root, { childList: true, subtree: true });
  });
}
