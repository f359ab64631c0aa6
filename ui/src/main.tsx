import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '../styles/index.css';
import { App } from './App';
import { LangProvider } from './i18n/LangProvider';
import { beginRestore } from './session/session';

// The stored session is looked for at once, while React mounts the booting frame.
beginRestore();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <LangProvider>
      <App />
    </LangProvider>
  </StrictMode>,
);
