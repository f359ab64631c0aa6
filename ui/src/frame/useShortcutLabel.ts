import { useEffect, useState } from 'react';
import { service } from '../host/activeService';

// What the key cap reads: "F3", unless the desktop bound the window toggle to another trigger
// (a Wayland desktop may assign "Ctrl+F3" through its shortcut portal). One question serves
// every title bar of the document.
export const DEFAULT_SHORTCUT_LABEL = 'F3';

let assigned: Promise<string | null> | undefined;

function assignedTrigger(): Promise<string | null> {
  assigned ??= service.toggleShortcut().catch(() => null);
  return assigned;
}

export function useShortcutLabel(): string {
  const [label, setLabel] = useState(DEFAULT_SHORTCUT_LABEL);
  useEffect(() => {
    let mounted = true;
    void assignedTrigger().then((trigger) => {
      if (mounted && trigger !== null) setLabel(trigger);
    });
    return () => {
      mounted = false;
    };
  }, []);
  return label;
}
