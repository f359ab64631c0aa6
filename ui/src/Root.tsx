import { StrictMode } from 'react';
import { App } from './App';
import { LangProvider } from './i18n/LangProvider';

// The whole interface: what the page mounts, and what a document's drawn first screen was
// rendered from, so that the page takes that screen over as it stands.
export function Root() {
  return (
    <StrictMode>
      <LangProvider>
        <App />
      </LangProvider>
    </StrictMode>
  );
}
