import { describe, expect, it } from 'vitest';
import { initialLang } from './language';

function storageWith(value: string | null): Storage {
  const storage = new Map<string, string>();
  if (value !== null) storage.set('velto.lang', value);
  return { getItem: (key: string) => storage.get(key) ?? null } as Storage;
}

describe('initialLang', () => {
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
    expect(initialLang(storageWith(stored), languages, single)).toBe(expected);
  });

  it('storage that throws counts as no stored choice', () => {
    const broken = {
      getItem: () => {
        throw new Error('SecurityError');
      },
    } as unknown as Storage;
    expect(initialLang(broken, ['fr-FR'], undefined)).toBe('fr');
  });
});
