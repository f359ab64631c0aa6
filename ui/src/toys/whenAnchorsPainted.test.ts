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
});
