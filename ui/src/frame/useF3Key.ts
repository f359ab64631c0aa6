import { useEffect } from 'react';
import { toggleWindow } from '../api/operations';

// F3 pressed while the window has focus toggles it, like the global shortcut. A held key
// toggles once: automatic repeats pass untouched.
function handleF3(event: KeyboardEvent): void {
  if (event.key !== 'F3' || event.repeat) return;
  event.preventDefault();
  toggleWindow().catch(() => {});
}

export function useF3Key(): void {
  useEffect(() => {
    window.addEventListener('keydown', handleF3);
    return () => window.removeEventListener('keydown', handleF3);
  }, []);
}
