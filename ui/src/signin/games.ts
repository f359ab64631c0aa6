// The games of the sign-in showcase, in the order shown.
export const GAMES = [
  { slug: 'minecraft', name: 'Minecraft' },
  { slug: 'cs2', name: 'Counter-Strike 2' },
  { slug: 'rust', name: 'Rust' },
  { slug: 'valheim', name: 'Valheim' },
  { slug: 'palworld', name: 'Palworld' },
] as const;
