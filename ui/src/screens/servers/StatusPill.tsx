import { StatusDot } from '../shared';
import type { DotColour } from '../shared';

export interface StatusPillProps {
  label: string;
  dot?: DotColour;
  className?: string;
}

/** A translucent pill with a coloured dot, laid over a card. */
export function StatusPill({ label, dot = 'ok', className = '' }: StatusPillProps) {
  return (
    <span
      className={`inline-flex items-center gap-2 rounded-full bg-night-950/35 px-3 py-1.5 text-xs font-semibold text-white backdrop-blur-sm ${className}`}
    >
      <StatusDot colour={dot} size={8} />
      {label}
    </span>
  );
}
