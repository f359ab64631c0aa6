import { useEffect, useRef } from 'react';
import { startToyOverlay } from './toyOverlayRuntime';

// One transparent canvas that draws every game's toy over its anchor: over the whole window, or,
// where the page is painted without the compositor, over the box the shown toys reach. Each
// layout mounts its own; unmounting releases the WebGL context.
export function ToyOverlay({ className = 'z-30' }: { className?: string }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    if (!canvas.current) return;
    return startToyOverlay(canvas.current);
  }, []);
  return (
    <canvas
      ref={canvas}
      aria-hidden="true"
      className={`pointer-events-none fixed inset-0 h-full w-full ${className}`}
    />
  );
}
