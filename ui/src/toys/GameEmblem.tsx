import type { ReactNode, SVGProps } from 'react';

// Flat line-art emblems of the games: what an anchor shows before (or instead of) its 3D toy,
// and the small icons of the showcase tabs.

type EmblemDefaults = Partial<SVGProps<SVGSVGElement>>;

interface Emblem {
  defaults?: EmblemDefaults;
  parts: ReactNode;
}

const TURNED = 'rotate(-35 32 32)';

const EMBLEMS = {
  minecraft: {
    parts: (
      <g transform={TURNED}>
        <path d="M32 60V18" strokeWidth={5} />
        <path d="M5 26C17 8 47 8 59 26l-4.5 2.5C44 17 20 17 9.5 28.5Z" fill="currentColor" stroke="none" />
        <rect x={27} y={13} width={10} height={9} rx={2} fill="currentColor" stroke="none" />
      </g>
    ),
  },
  cs2: {
    defaults: { strokeWidth: 4 },
    parts: (
      <>
        <circle cx={32} cy={32} r={16} />
        <path d="M32 6v11M32 47v11M6 32h11M47 32h11" />
        <circle cx={32} cy={32} r={3} fill="currentColor" stroke="none" />
      </>
    ),
  },
  rust: {
    parts: (
      <g transform={TURNED}>
        <path d="M32 60V22" strokeWidth={5} />
        <rect x={13} y={7} width={38} height={16} rx={3.5} fill="currentColor" stroke="none" />
        <path d="M24 7v16M40 7v16" stroke="rgba(30,26,120,0.35)" strokeWidth={2} />
      </g>
    ),
  },
  valheim: {
    parts: (
      <g transform={TURNED}>
        <path d="M28 60V6" strokeWidth={5} />
        <path d="M30 15 47 4c9 11 9 27 0 38L30 30Z" fill="currentColor" stroke="none" />
      </g>
    ),
  },
  palworld: {
    defaults: { fill: 'currentColor', stroke: 'none' },
    parts: (
      <>
        <path d="M32 33c-8 0-14 8-14 14 0 4.5 3 7 6.5 7 3.3 0 4.4-2.2 7.5-2.2s4.2 2.2 7.5 2.2c3.5 0 6.5-2.5 6.5-7 0-6-6-14-14-14Z" />
        <ellipse cx={16.5} cy={27} rx={5} ry={6.5} transform="rotate(-20 16.5 27)" />
        <ellipse cx={26} cy={16} rx={5} ry={6.8} />
        <ellipse cx={38} cy={16} rx={5} ry={6.8} />
        <ellipse cx={47.5} cy={27} rx={5} ry={6.5} transform="rotate(20 47.5 27)" />
      </>
    ),
  },
} satisfies Record<string, Emblem>;

export interface GameEmblemProps extends SVGProps<SVGSVGElement> {
  slug: string;
}

export function GameEmblem({ slug, ...attributes }: GameEmblemProps) {
  // A game without an emblem of its own gets the crosshair.
  const emblem: Emblem = Object.hasOwn(EMBLEMS, slug) ? EMBLEMS[slug as keyof typeof EMBLEMS] : EMBLEMS.cs2;
  return (
    <svg
      viewBox="0 0 64 64"
      fill="none"
      stroke="currentColor"
      strokeWidth={3.2}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      {...emblem.defaults}
      {...attributes}
    >
      {emblem.parts}
    </svg>
  );
}
