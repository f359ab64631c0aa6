import { GameEmblem } from './GameEmblem';

// An empty square where the overlay draws a game's toy; until the overlay runs (or when it
// cannot), the game's flat emblem shows in it, filling the square as the toy does.

export interface ToyAnchorProps {
  slug: string;
  tone?: 'light' | 'dark';
  turn?: boolean;
  className?: string;
}

export function ToyAnchor({ slug, tone = 'light', turn = false, className = '' }: ToyAnchorProps) {
  const colour = tone === 'dark' ? 'text-night-900' : 'text-white';
  return (
    <div
      aria-hidden="true"
      data-toy-card={slug}
      data-toy-turn={turn ? '' : undefined}
      className={`aspect-square ${className}`.trim()}
    >
      <GameEmblem slug={slug} className={`toy-fallback h-full w-full transition-opacity ${colour}`} />
    </div>
  );
}
