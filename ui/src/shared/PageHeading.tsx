import type { ReactNode } from 'react';

/** The big heading every tab opens with. */
export function PageHeading({ children }: { children: ReactNode }) {
  return (
    <h1 className="text-[clamp(2.25rem,4vw,3.5rem)] leading-none font-black">
      {children}
    </h1>
  );
}
