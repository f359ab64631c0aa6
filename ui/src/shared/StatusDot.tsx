// The round status dot shared by the server pill and the order rows.

export type DotColour = 'ok' | 'warn' | 'danger' | 'mist-400' | 'mist-500';

// Full class names, so that the style sheet build finds them.
const DOT_CLASS: Record<DotColour, string> = {
  ok: 'bg-ok',
  warn: 'bg-warn',
  danger: 'bg-danger',
  'mist-400': 'bg-mist-400',
  'mist-500': 'bg-mist-500',
};

export interface StatusDotProps {
  colour: DotColour;
  /** Diameter in pixels. */
  size: 6 | 8;
}

export function StatusDot({ colour, size }: StatusDotProps) {
  const diameter = size === 8 ? 'size-2' : 'size-1.5';
  return (
    <span
      aria-hidden="true"
      data-dot={colour}
      className={`inline-block shrink-0 rounded-full ${diameter} ${DOT_CLASS[colour]}`}
    />
  );
}
