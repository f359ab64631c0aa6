// A page of toy anchors for the browser tests and the benchmark: one card per game, and a
// switch between two layouts that each mount their own overlay, as the application does.
import { useState } from 'react';
import { createRoot } from 'react-dom/client';
import './page.css';
import { ToyAnchor, ToyOverlay } from '../../src/toys';

const SLUGS = ['minecraft', 'cs2', 'rust', 'valheim', 'palworld'];

function Cards({ layout }: { layout: string }) {
  return (
    <main data-layout={layout} className="grid grid-cols-5 gap-6 p-8">
      {SLUGS.map((slug) => (
        <div key={slug} data-toy-hover="" className="peri-card rounded-[28px] p-4">
          <ToyAnchor slug={slug} className="w-full" />
        </div>
      ))}
    </main>
  );
}

function Page() {
  const params = new URLSearchParams(location.search);
  const [layout, setLayout] = useState(params.get('layout') ?? 'signed-out');
  const overlay = params.get('overlay') !== 'off';
  Object.assign(window, { toyPage: { setLayout } });
  return layout === 'signed-out' ? (
    <div key="signed-out">
      <Cards layout={layout} />
      {overlay && <ToyOverlay />}
    </div>
  ) : layout === 'signed-in' ? (
    <div key="signed-in">
      <Cards layout={layout} />
      {overlay && <ToyOverlay />}
    </div>
  ) : (
    <Cards layout="none" />
  );
}

createRoot(document.getElementById('root')!).render(<Page />);
