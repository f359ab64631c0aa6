// A short form of the stress run of bench/stress (make stress runs 50 rounds): a few rounds of
// stalled, dropped and cancelled requests, an update check running into its timeout, tab
// changes and scrolling, with the program still up and answering after each.
import { afterAll, beforeAll, it } from 'vitest';
import { runStressRounds, startStressBed, type StressBed } from '../../bench/stress/rounds';

let bed: StressBed;

beforeAll(async () => {
  bed = await startStressBed();
});

afterAll(async () => {
  await bed?.stop();
});

it('stays up through three stress rounds', async () => {
  await runStressRounds(bed, 3);
});
