// The long stress run (make stress): VELTO_STRESS_ROUNDS rounds, 50 by default, against the
// program named by VELTO_PROGRAM (the test build unless told otherwise).
import { afterAll, beforeAll, it } from 'vitest';
import { runStressRounds, startStressBed, type StressBed } from './rounds';

const rounds = Number(process.env.VELTO_STRESS_ROUNDS ?? 50);
let bed: StressBed;

beforeAll(async () => {
  bed = await startStressBed();
});

afterAll(async () => {
  await bed?.stop();
});

it(`stays up through ${rounds} rounds of stalled, dropped and cancelled requests, timeouts, tab changes and scrolling`, async () => {
  await runStressRounds(bed, rounds);
}, 60_000 + rounds * 20_000);
