import { StatusDot } from '../../shared';
import type { DotColour } from '../../shared';

export interface StatusPillProps {
  label: string;
  dot?: DotColour;
  /** Set while the service cannot be reached: the status is only the last one known. */
  lastKnown?: boolean;
  className?: string;
}

/** A translucent pill with a coloured dot, laid over a card; dimmed and grey when out of date. */
export function StatusPill({ label, dot = 'ok', lastKnown = false, className = '' }: StatusPillProps) {
  const look = lastKnown ? 'bg-night-950/50 text-mist-300' : 'bg-night-950/35 text-white';
  return (
    <span
      data-last-known={lastKnown ? '' : undefined}
      className={`inline-flex items-center gap-2 rounded-full px-3 py-1.5 text-xs font-semibold backdrop-blur-sm ${look} ${className}`}
    >
      <StatusDot colour={lastKnown ? 'mist-400' : dot} size={8} />
      {label}
    </span>
  );
}
