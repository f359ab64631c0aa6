import { describe, expect, it } from 'vitest';
import { checkoutUrl, SERVICE_HOST_NAME } from './site';

describe('checkoutUrl', () => {
  it.each([
    ['minecraft', 'pro', 'https://velto.gg/login?next=%2Fdashboard%3Fjeu%3Dminecraft%26offre%3Dpro'],
    ['cs2', '5v5', 'https://velto.gg/login?next=%2Fdashboard%3Fjeu%3Dcs2%26offre%3D5v5'],
    // Only letters, digits and - _ . ! ~ * ' ( ) stay as they are.
    ["a b&c", "x/y#z'(1)*~!", "https://velto.gg/login?next=%2Fdashboard%3Fjeu%3Da%20b%26c%26offre%3Dx%2Fy%23z'(1)*~!"],
  ])('%s / %s', (game, plan, expected) => {
    expect(checkoutUrl(game, plan)).toBe(expected);
  });

  it('names the service by its host name', () => {
    expect(SERVICE_HOST_NAME).toBe('velto.gg');
  });
});
