import type { ReactNode } from 'react';

// Line icons on a 24×24 view box in the current text colour. Each takes only a class for its
// size and colour; they are decoration, so assistive technology skips them.

export interface IconProps {
  className?: string;
}

type Icon = (props: IconProps) => ReactNode;

function lineIcon(children: ReactNode, strokeWidth = 1.8): Icon {
  return function LineIcon({ className }: IconProps) {
    return (
      <svg
        viewBox="0 0 24 24"
        fill="none"
        stroke="currentColor"
        strokeWidth={strokeWidth}
        strokeLinecap="round"
        strokeLinejoin="round"
        aria-hidden="true"
        className={className}
      >
        {children}
      </svg>
    );
  };
}

// A dot drawn as a zero-length stroke with round caps.
function dot(x: number, y: number): string {
  return `M${x} ${y}h.01`;
}

export const Icons = {
  Server: lineIcon(
    <>
      <rect x="3.5" y="4" width="17" height="7" rx="2.5" />
      <rect x="3.5" y="13" width="17" height="7" rx="2.5" />
      <path d={`${dot(7.5, 7.5)}${dot(7.5, 16.5)}`} />
    </>,
  ),
  Gamepad: lineIcon(
    <>
      <path d="M7.2 7h9.6a4.6 4.6 0 0 1 4.5 3.7l.9 4.6a2.4 2.4 0 0 1-4.1 2.1L16.4 15.6H7.6l-1.7 1.8a2.4 2.4 0 0 1-4.1-2.1l.9-4.6A4.6 4.6 0 0 1 7.2 7z" />
      <path d={`M6 12h4M8 10v4${dot(15.5, 11)}${dot(17.5, 13)}`} />
    </>,
  ),
  User: lineIcon(
    <>
      <circle cx="12" cy="8.5" r="3.8" />
      <path d="M4.5 20a7.5 7.5 0 0 1 15 0" />
    </>,
  ),
  Arrow: lineIcon(<path d="M9 6l6 6-6 6" />),
  External: lineIcon(
    <path d="M18 14v4a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h4M11 13l8-8M14 5h5v5" />,
  ),
  Copy: lineIcon(
    <>
      <rect x="8.5" y="8.5" width="11" height="11" rx="2.5" />
      <path d="M15.5 8.5V7A2.5 2.5 0 0 0 13 4.5H7A2.5 2.5 0 0 0 4.5 7v6A2.5 2.5 0 0 0 7 15.5h1.5" />
    </>,
  ),
  Check: lineIcon(<path d="M5 12.5l4.5 4.5L19 7.5" />, 2.4),
  Back: lineIcon(<path d="M15 6l-6 6 6 6" />),
  Memory: lineIcon(
    <>
      <rect x="3" y="7" width="18" height="10" rx="2" />
      <path d="M7 10v4M10.5 10v4M14 10v4M17.5 10v4M6 17v2.5M10 17v2.5M14 17v2.5M18 17v2.5" />
    </>,
  ),
  Cpu: lineIcon(
    <>
      <rect x="6" y="6" width="12" height="12" rx="2.5" />
      <rect x="9.5" y="9.5" width="5" height="5" rx="1" />
      <path d="M9.5 3v3M14.5 3v3M9.5 18v3M14.5 18v3M3 9.5h3M3 14.5h3M18 9.5h3M18 14.5h3" />
    </>,
  ),
  Disk: lineIcon(
    <>
      <rect x="3.5" y="5" width="17" height="14" rx="3" />
      <path d={`M3.5 13.5h17${dot(7.5, 16.3)}${dot(10.5, 16.3)}`} />
    </>,
  ),
  Users: lineIcon(
    <>
      <circle cx="9" cy="8.5" r="3.5" />
      <path d="M3 19.5a6 6 0 0 1 12 0M15.2 5.2a3.5 3.5 0 0 1 0 6.6M17.5 14a6 6 0 0 1 3.5 5.5" />
    </>,
  ),
  Discord: ({ className }: IconProps) => (
    <svg viewBox="0 0 24 24" fill="currentColor" aria-hidden="true" className={className}>
      <path
        fillRule="evenodd"
        d="M19.3 5.4a16.6 16.6 0 0 0-4.1-1.3l-.5 1.1a15.4 15.4 0 0 0-5.4 0l-.5-1.1a16.6 16.6 0 0 0-4.1 1.3C2.1 9.3 1.4 13.1 1.7 16.8a16.7 16.7 0 0 0 5.1 2.6l1.1-1.8a10.8 10.8 0 0 1-1.7-.8l.4-.3a11.9 11.9 0 0 0 10.8 0l.4.3c-.5.3-1.1.6-1.7.8l1.1 1.8a16.7 16.7 0 0 0 5.1-2.6c.4-4.3-.7-8-3-11.4zM8.7 11a1.9 2.1 0 1 0 0 4.2 1.9 2.1 0 1 0 0-4.2zm6.6 0a1.9 2.1 0 1 0 0 4.2 1.9 2.1 0 1 0 0-4.2z"
      />
    </svg>
  ),
} satisfies Record<string, Icon>;

export type IconName = keyof typeof Icons;
