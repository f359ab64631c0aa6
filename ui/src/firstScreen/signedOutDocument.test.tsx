import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { runInNewContext } from 'node:vm';
import type { Root as ReactRoot } from 'react-dom/client';
import { hydrateRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Lang } from '../i18n/language';
import { pickLanguage } from '../i18n/language';
import { serviceSuite } from '../testing/serviceSuite';
import { SIGNED_OUT_MARK, signedOutDocument } from './signedOutDocument';

// The signed-out document: the sign-in screen rendered as the build renders it, put in place by
// the document's own script, and taken over by the page in host mode against a local service.

let renderSignedOutScreen: typeof import('./prerender').renderSignedOutScreen;
let Root: typeof import('../Root').Root;
let beginSignedOut: typeof import('../session/session').beginSignedOut;

const suite = serviceSuite(async () => {
  ({ renderSignedOutScreen } = await import('./prerender'));
  ({ Root } = await import('../Root'));
  ({ beginSignedOut } = await import('../session/session'));
});

let mounted: ReactRoot | undefined;
afterEach(() => {
  act(() => mounted?.unmount());
  mounted = undefined;
  cleanup();
  document.body.replaceChildren();
  localStorage.clear();
  delete (window as { matchMedia?: unknown }).matchMedia;
  vi.restoreAllMocks();
});

const HEADLINES: Record<Lang, string> = { fr: 'Tes serveurs, sur ton PC.', en: 'Your servers, on your PC.' };

// Draws `lang`'s screen as the document would, then lets the page take it over.
// `onThisComputer` sets up what differs between the build and the user's computer.
async function takeOver(lang: Lang, onThisComputer: () => void = () => {}) {
  const container = document.createElement('div');
  container.innerHTML = renderSignedOutScreen(lang);
  document.body.append(container);
  onThisComputer();
  const drawnHeadline = container.querySelector('h1');
  const recoverable = vi.fn();
  const logged = vi.spyOn(console, 'error');
  beginSignedOut();
  await act(async () => {
    mounted = hydrateRoot(container, <Root />, { onRecoverableError: recoverable });
  });
  const hydrationComplaints = logged.mock.calls.filter((call) => /hydrat|did not match/i.test(String(call[0])));
  return { container, drawnHeadline, recoverable, hydrationComplaints };
}

describe('the page taking over the drawn sign-in screen', () => {
  it.each<Lang>(['fr', 'en'])('keeps the %s screen as drawn, and it works', async (lang) => {
    suite.server.answer('POST /api/desktop/login', { status: 503 });
    const { container, drawnHeadline, recoverable, hydrationComplaints } = await takeOver(lang);
    expect(recoverable).not.toHaveBeenCalled();
    expect(hydrationComplaints).toEqual([]);
    // The very element the document drew is the page's own now (its entrance keeps running).
    expect(drawnHeadline?.textContent).toBe(HEADLINES[lang]);
    expect(container.querySelector('h1')).toBe(drawnHeadline);
    // Nothing was read from the keyring: the host said, by serving this document, that it holds nothing.
    expect(suite.host.calls.map((call) => call.command)).not.toContain('token_get');

    fireEvent.click(screen.getByRole('button', { name: lang === 'fr' ? 'Se connecter avec Discord' : 'Sign in with Discord' }));
    await waitFor(() =>
      expect(suite.server.received.map((request) => `${request.method} ${request.path}`)).toContain(
        'POST /api/desktop/login',
      ),
    );
  });

  it('takes it over for a user who prefers reduced motion, then stops the showcase', async () => {
    const { container, recoverable, hydrationComplaints } = await takeOver('en', () => {
      window.matchMedia = ((query: string) => ({ matches: query === '(prefers-reduced-motion: reduce)' })) as never;
    });
    expect(recoverable).not.toHaveBeenCalled();
    expect(hydrationComplaints).toEqual([]);
    // Drawn advancing, as for anyone; the page's own value then holds it still.
    await waitFor(() => expect(container.querySelector('[data-showcase-progress]')).toBeNull());
  });
});

describe('the signed-out document', () => {
  const INDEX =
    '<!doctype html><html lang="fr"><head></head><body><div id="root"></div><div class="boot-frame"></div></body></html>';
  const SCREENS: Record<Lang, string> = { fr: '<h1>bonjour</h1>', en: '<h1>hello</h1>' };

  // The document parsed, then its script run against it, as the engine runs it while parsing.
  function load(html: string, storedLang: string | null, languages: readonly string[]) {
    const parsed = new DOMParser().parseFromString(html, 'text/html');
    const script = /<script>([\s\S]*?)<\/script>/.exec(html)?.[1];
    if (script === undefined) throw new Error('the document has no inline script');
    const localStorage = { getItem: (key: string) => (key === 'velto.lang' ? storedLang : null) };
    runInNewContext(script, { document: parsed, localStorage, navigator: { languages, language: languages[0] } });
    return parsed;
  }

  it.each([
    ['the stored choice', 'en', ['fr-FR'], 'en'],
    ['the browser languages without one', null, ['de-DE', 'fr-CA'], 'fr'],
    ['English when neither is known', null, ['de-DE'], 'en'],
  ] as const)('puts the screen of %s into #root before the module runs', (_name, stored, languages, lang) => {
    const document = load(signedOutDocument(INDEX, SCREENS, pickLanguage.toString()), stored, languages);
    const root = document.getElementById('root')!;
    expect(root.innerHTML).toBe(SCREENS[lang]);
    expect(root.dataset.firstScreen).toBe(SIGNED_OUT_MARK);
    expect(document.documentElement.lang).toBe(lang);
    // The same choice as the interface's own, on the same inputs.
    expect(lang).toBe(pickLanguage({ getItem: () => stored }, languages, undefined));
  });

  it('keeps the booting frame right after #root, as the style sheet expects', () => {
    const html = signedOutDocument(INDEX, SCREENS, pickLanguage.toString());
    expect(html).toContain('<div id="root"></div><div class="boot-frame">');
  });

  it('refuses a document without an empty #root', () => {
    expect(() => signedOutDocument('<html><body></body></html>', SCREENS, pickLanguage.toString())).toThrow(/#root/);
  });
});
