import { useEffect, useState } from 'react';
import { service } from '../host/activeService';

// What the key cap reads, and whether the key works from anywhere. The host answers the trigger
// the desktop bound the window toggle to ("F3", or "Ctrl+F3" assigned through a Wayland
// desktop's shortcut portal), or nothing: then only the page's own F3 listener remains, which
// hears the key while the window is active. One question serves every title bar of the document.
const DEFAULT_SHORTCUT_LABEL = 'F3';

export interface ShortcutLabel {
  label: string;
  everywhere: boolean;
  // The host has answered (or could not be asked).
  settled: boolean;
}

let assigned: Promise<string | null> | undefined;

function assignedTrigger(): Promise<string | null> {
  assigned ??= service.toggleShortcut().catch(() => null);
  return assigned;
}

export function useShortcutLabel(): ShortcutLabel {
  const [shortcut, setShortcut] = useState<ShortcutLabel>({ label: DEFAULT_SHORTCUT_LABEL, everywhere: false, settled: false });
  useEffect(() => {
    let mounted = true;
    void assignedTrigger().then((trigger) => {
      if (!mounted) return;
      setShortcut(trigger === null ? { label: DEFAULT_SHORTCUT_LABEL, everywhere: false, settled: true } : { label: trigger, everywhere: true, settled: true });
    });
    return () => {
      mounted = false;
    };
  }, []);
  return shortcut;
}
