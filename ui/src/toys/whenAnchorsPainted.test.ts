import { afterEach, describe, expect, it } from 'vitest';
import { whenAnchorsPainted } from './whenAnchorsPainted';

// Two animation frames: long enough for the waiting promise to settle if it is going to.
const twoFramesLater = () =>
  new Promise<void>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())));

function track(promise: Promise<void>): { settled: () => boolean } {
  let settled = false;
  void promise.then(() => (settled = true));
  return { settled: () => settled };
}

describe('whenAnchorsPainted', () => {
  afterEach(() => {
    document.body.innerHTML = '';
  });

  it('waits while the screen has no anchor, and resolves once one is added', async () => {
    document.body.innerHTML = '<div class="animate-pulse"></div>';
    const wait = track(whenAnchorsPainted(document.body, new AbortController().signal));
    await twoFramesLater();
    await twoFramesLater();
    expect(wait.settled()).toBe(false);

    const anchor = document.createElement('div');
    anchor.dataset.toyCard = 'rust';
    document.body.append(anchor);
    await twoFramesLater();
    await twoFramesLater();
    expect(wait.settled()).toBe(true);
  });

  it('resolves when an anchor is already on the page', async () => {
    document.body.innerHTML = '<main><div data-toy-card="cs2"></div></main>';
    const wait = track(whenAnchorsPainted(document.body, new AbortController().signal));
    await twoFramesLater();
    await twoFramesLater();
    expect(wait.settled()).toBe(true);
  });

  it('never resolves once aborted, even when an anchor comes later', async () => {
    const stop = new AbortController();
    const wait = track(whenAnchorsPainted(document.body, stop.signal));
    stop.abort();
    document.body.innerHTML = '<div data-toy-card="rust"></div>';
    await twoFramesLater();
    await twoFramesLater();
    expect(wait.settled()).toBe(false);
  });

  describe('with entrance animations running once the anchor has painted', () => {
    // A stand-in for the page's animations: `endTime` Infinity is an endless one.
    function animation(endTime: number, playState: AnimationPlayState = 'running') {
      let end!: () => void;
      const finished = new Promise<Animation>((resolve) => (end = () => resolve(fake)));
      const fake = { playState, finished, effect: { getComputedTiming: () => ({ endTime }) } } as unknown as Animation;
      return { fake, end };
    }

    it('waits for the entrances to end, not for endless or paused animations', async () => {
      document.body.innerHTML = '<div data-toy-card="rust"></div>';
      const rise = animation(450);
      const spinner = animation(Infinity);
      const paused = animation(300, 'paused');
      const wait = track(
        whenAnchorsPainted(document.body, new AbortController().signal, {
          animations: () => [rise.fake, spinner.fake, paused.fake],
          longestEntrance: 60_000,
        }),
      );
      await twoFramesLater();
      await twoFramesLater();
      expect(wait.settled()).toBe(false);
      rise.end();
      await twoFramesLater();
      expect(wait.settled()).toBe(true);
    });

    it('stops waiting for an entrance after the longest wait', async () => {
      document.body.innerHTML = '<div data-toy-card="rust"></div>';
      const stuck = animation(450);
      const wait = track(
        whenAnchorsPainted(document.body, new AbortController().signal, {
          animations: () => [stuck.fake],
          longestEntrance: 30,
        }),
      );
      await twoFramesLater();
      await twoFramesLater();
      await new Promise((resolve) => setTimeout(resolve, 60));
      expect(wait.settled()).toBe(true);
    });

    it('never resolves when aborted during the entrances', async () => {
      document.body.innerHTML = '<div data-toy-card="rust"></div>';
      const rise = animation(450);
      const stop = new AbortController();
      const wait = track(whenAnchorsPainted(document.body, stop.signal, { animations: () => [rise.fake], longestEntrance: 60_000 }));
      await twoFramesLater();
      await twoFramesLater();
      stop.abort();
      rise.end();
      await new Promise((resolve) => setTimeout(resolve, 60));
      expect(wait.settled()).toBe(false);
    });
  });
});
