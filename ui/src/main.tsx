import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '../styles/index.css';

function Placeholder() {
  return <main className="h-full">Velto</main>;
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Placeholder />
  </StrictMode>,
);
