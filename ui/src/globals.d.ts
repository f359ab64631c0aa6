// Replaced at build time by the service site build setting (see vite.config.ts).
declare const __VELTO_SERVICE_SITE__: string;
