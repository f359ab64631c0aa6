import { runInNewContext } from 'node:vm';
import { describe, expect, it } from 'vitest';
import { pickLanguage, storeLang } from './language';

function storageWith(value: string | null): Storage {
  const storage = new Map<string, string>();
  if (value !== null) storage.set('velto.lang', value);
  return { getItem: (key: string) => storage.get(key) ?? null } as Storage;
}

describe('pickLanguage', () => {
  it.each([
    ['de-DE then fr-CA', null, ['de-DE', 'fr-CA'], undefined, 'fr'],
    ['EN-us', null, ['EN-us'], undefined, 'en'],
    ['de then it', null, ['de', 'it'], undefined, 'en'],
    ['nothing known', null, [], undefined, 'en'],
    ['a single browser language when there is no list', null, undefined, 'fr-BE', 'fr'],
    ['an empty list falls back to the single language', null, [], 'fr', 'fr'],
    ['a stored choice wins', 'en', ['fr-FR'], 'fr', 'en'],
    ['a stored fr', 'fr', ['en-GB'], undefined, 'fr'],
    ['a stored value other than fr or en is ignored', 'FR', ['en-GB', 'fr'], undefined, 'en'],
    ['"french" is not French', null, ['french', 'fr'], undefined, 'fr'],
  ])('%s', (_name, stored, languages, single, expected) => {
    expect(pickLanguage(storageWith(stored), languages, single)).toBe(expected);
  });

  it('reads back the choice storeLang keeps', () => {
    storeLang('fr');
    expect(pickLanguage(localStorage, ['en-GB'], undefined)).toBe('fr');
    storeLang('en');
    expect(pickLanguage(localStorage, ['fr-FR'], undefined)).toBe('en');
    localStorage.clear();
  });

  it('gives the same answers from its source alone, as a document carries it', () => {
    // Evaluated with nothing of this module around it: a name from outside would throw here.
    const standalone = runInNewContext(`(${pickLanguage.toString()})`) as typeof pickLanguage;
    for (const [stored, languages, single] of [
      ['en', ['fr-FR'], undefined],
      [null, ['de', 'fr-CA'], undefined],
      [null, undefined, 'fr-BE'],
      [null, [], undefined],
    ] as const) {
      const storage = storageWith(stored);
      expect(standalone(storage, languages, single)).toBe(pickLanguage(storage, languages, single));
    }
  });

  it('storage that throws counts as no stored choice', () => {
    const broken = {
      getItem: () => {
        throw new Error('SecurityError');
      },
    } as unknown as Storage;
    expect(pickLanguage(broken, ['fr-FR'], undefined)).toBe('fr');
  });
});
