import { useState } from 'react';

export interface AvatarProps {
  name: string;
  image?: string | null;
  /** Diameter in pixels. */
  size?: number;
  /** On the periwinkle card the initial sits on a dark wash instead of the accent. */
  onPeri?: boolean;
}

/** The first character of a name, upper-cased ("é" gives "É"; an emoji stays whole). */
function initialOf(name: string): string {
  const [first = ''] = Array.from(name.trim());
  return first.toLocaleUpperCase();
}

/** The profile picture as a circle, or the name's initial when there is none or it fails to load. */
export function Avatar({ name, image = null, size = 44, onPeri = false }: AvatarProps) {
  const [broken, setBroken] = useState<string | null>(null);
  const box = { width: size, height: size };
  if (image && broken !== image) {
    return (
      <img
        src={image}
        alt=""
        style={box}
        onError={() => setBroken(image)}
        className="shrink-0 rounded-full object-cover"
      />
    );
  }
  return (
    <span
      aria-hidden="true"
      style={{ ...box, fontSize: size * 0.4 }}
      className={`grid shrink-0 place-items-center rounded-full font-black text-white ${
        onPeri ? 'bg-night-950/35' : 'bg-peri-600'
      }`}
    >
      {initialOf(name)}
    </span>
  );
}
