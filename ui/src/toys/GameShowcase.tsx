import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from 'react';
import { GameEmblem } from './GameEmblem';
import { ToyAnchor } from './ToyAnchor';

// The sign-in screen's carousel of games: one turning toy at a time, the game's name large
// behind it, and a tab per game. It advances on its own unless the pointer rests on it, the
// focus is in its tabs, the user prefers reduced motion or the window is hidden (nobody would see it, and each advance
// wakes the hidden page).

export interface ShowcaseItem {
  slug: string;
  name: string;
}

export interface GameShowcaseProps {
  items: readonly ShowcaseItem[];
  interval?: number;
  className?: string;
}

function firstWord(name: string): string {
  const space = name.indexOf(' ');
  return space < 0 ? name : name.slice(0, space);
}

// Both follow the page's own state as it changes. The signed-out document's screen was drawn at
// build time for a shown window with motion allowed: the page takes it over with those values
// (the third argument) and then renders with its own.
const REDUCED_MOTION = '(prefers-reduced-motion: reduce)';

function subscribeReducedMotion(onChange: () => void): () => void {
  const query = window.matchMedia?.(REDUCED_MOTION);
  query?.addEventListener?.('change', onChange);
  return () => query?.removeEventListener?.('change', onChange);
}

function useReducedMotion(): boolean {
  return useSyncExternalStore(
    subscribeReducedMotion,
    () => window.matchMedia?.(REDUCED_MOTION).matches ?? false,
    () => false,
  );
}

function subscribeVisibility(onChange: () => void): () => void {
  document.addEventListener('visibilitychange', onChange);
  return () => document.removeEventListener('visibilitychange', onChange);
}

function useDocumentShown(): boolean {
  return useSyncExternalStore(subscribeVisibility, () => !document.hidden, () => true);
}

export function GameShowcase({ items, interval = 3800, className = '' }: GameShowcaseProps) {
  const [active, setActive] = useState(0);
  const [hovered, setHovered] = useState(false);
  const [focusInTabs, setFocusInTabs] = useState(false);
  const reducedMotion = useReducedMotion();
  const shown = useDocumentShown();
  const count = items.length;
  const advancing = shown && !hovered && !focusInTabs && !reducedMotion && count >= 2;
  const current = active < count ? active : 0;

  // Any change of the active item, hover, preference, interval or items starts a full interval.
  useEffect(() => {
    if (!advancing) return;
    const timer = window.setTimeout(() => setActive((current + 1) % count), interval);
    return () => window.clearTimeout(timer);
  }, [advancing, current, count, interval]);

  return (
    <div
      data-toy-drag=""
      onPointerEnter={() => setHovered(true)}
      onPointerLeave={() => setHovered(false)}
      className={`peri-card relative flex cursor-grab touch-pan-y select-none flex-col overflow-hidden rounded-[36px] p-5 text-white active:cursor-grabbing sm:rounded-[48px] sm:p-7 ${className}`.trim()}
    >
      {/* The word is the backdrop the toy stands on: the name below is the one read out. */}
      <div aria-hidden="true" className="pointer-events-none absolute inset-x-0 top-[6%] h-[30%]">
        {items.map((item, i) => (
          <p
            key={`${item.slug}-${i}`}
            className={`absolute inset-0 flex items-center justify-center overflow-hidden text-[clamp(2.75rem,8vw,7.5rem)] font-black uppercase leading-none tracking-tight text-white/16 transition-all duration-700 ${
              i === current ? 'translate-y-0 opacity-100' : 'translate-y-6 opacity-0'
            }`}
          >
            <FittedWord word={firstWord(item.name)} />
          </p>
        ))}
      </div>

      <div className="relative flex min-h-0 flex-1 items-center justify-center">
        <div className="absolute bottom-[10%] left-1/2 h-[7%] w-[44%] -translate-x-1/2 rounded-[50%] bg-night-950/40 blur-xl" />
        {items.map((item, i) => (
          <ToyAnchor
            key={`${item.slug}-${i}`}
            slug={item.slug}
            turn
            className={i === current ? 'relative w-[min(70%,26rem)]' : 'hidden'}
          />
        ))}
      </div>

      <div className="relative">
        <p aria-live="polite" className="text-[28px] font-black leading-none sm:text-[34px]">
          {items[current]?.name}
        </p>
        {/* A keyboard user reading the tabs holds the showcase still, as the pointer does. */}
        <div
          role="tablist"
          aria-label="Jeux"
          onFocus={() => setFocusInTabs(true)}
          onBlur={(event) => setFocusInTabs(event.currentTarget.contains(event.relatedTarget))}
          className="mt-4 flex flex-wrap gap-2"
        >
          {items.map((item, i) => (
            <button
              key={`${item.slug}-${i}`}
              type="button"
              role="tab"
              aria-selected={i === current}
              onClick={() => setActive(i)}
              className={`relative flex items-center gap-1.5 overflow-hidden rounded-full px-3 py-1.5 text-xs font-semibold ${
                i === current ? 'bg-white text-peri-600' : 'bg-white/18 text-night-950 hover:bg-white/28'
              }`}
            >
              <GameEmblem slug={item.slug} className="h-3.5 w-3.5" />
              {item.name}
              {i === current && advancing && (
                <span
                  key={`${current}-${interval}`}
                  data-showcase-progress=""
                  className="absolute inset-x-0 bottom-0 h-[3px] origin-left bg-peri-400"
                  style={{ animation: `velto-showcase-progress ${interval}ms linear both` }}
                />
              )}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}

/** Share of the card's width the background word may take at most. */
const WORD_WIDTH_SHARE = 0.94;

/**
 * The background word at the size of its line, made smaller when it would not fit the card:
 * never cut mid-word. Measured again whenever the card changes size.
 */
function FittedWord({ word }: { word: string }) {
  const ref = useRef<HTMLSpanElement>(null);
  useLayoutEffect(() => {
    const span = ref.current;
    const box = span?.parentElement;
    if (!span || !box) return;
    let fittedWidth = -1;
    const fit = () => {
      fittedWidth = box.clientWidth;
      span.style.fontSize = '';
      const room = fittedWidth * WORD_WIDTH_SHARE;
      const width = span.offsetWidth;
      if (width > room && width > 0) {
        span.style.fontSize = `${(parseFloat(getComputedStyle(span).fontSize) * room) / width}px`;
      }
    };
    fit();
    // Shown from its first fit on (the style sheet hides it before): a screen drawn before this
    // page ran shows no word at a size it would not have.
    span.dataset.fitted = '';
    // The face may arrive after the first layout, with other widths. Mostly it is there already
    // (the document names it in its head), and each measure lays the whole page out again.
    if (document.fonts && document.fonts.status !== 'loaded') void document.fonts.ready.then(fit);
    if (typeof ResizeObserver === 'undefined') return;
    // The observer reports the card's first size too: only a new width needs a new measure.
    const observer = new ResizeObserver(() => {
      if (box.clientWidth !== fittedWidth) fit();
    });
    observer.observe(box);
    return () => observer.disconnect();
  }, [word]);
  return (
    <span ref={ref} data-showcase-word="" className="whitespace-nowrap">
      {word}
    </span>
  );
}

