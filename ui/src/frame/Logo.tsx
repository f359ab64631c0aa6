export interface LogoProps {
  size?: number;
  onPeri?: boolean;
}

// The product mark (a "v" folded out of two facets) and the word "velto".
export function Logo({ size = 22, onPeri = false }: LogoProps) {
  return (
    <span className="inline-flex items-center gap-2">
      <svg
        viewBox="0 0 32 32"
        width={size}
        height={size}
        aria-hidden="true"
        className={onPeri ? 'text-night-900' : 'text-peri-400'}
        fill="currentColor"
      >
        <path d="M3 6.5A2.5 2.5 0 0 1 5.3 5h4.4a2.5 2.5 0 0 1 2.3 1.5l4 9.4 4-9.4A2.5 2.5 0 0 1 22.3 5h4.4a2.5 2.5 0 0 1 2.3 3.5l-8.7 19A2.5 2.5 0 0 1 18 29h-4a2.5 2.5 0 0 1-2.3-1.5L3 8.5a2.5 2.5 0 0 1 0-2z" />
      </svg>
      <span
        className={`text-[15px] font-semibold tracking-tight ${onPeri ? 'text-night-900' : 'text-mist-100'}`}
      >
        velto
      </span>
    </span>
  );
}
