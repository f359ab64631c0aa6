// The service site's https origin, a build setting shared with the host build.
export const SERVICE_SITE: string = __VELTO_SERVICE_SITE__;

export const API_BASE = `${SERVICE_SITE}/api/desktop`;

// The host name shown in texts that name the service ("velto.gg").
export const SERVICE_HOST_NAME = new URL(SERVICE_SITE).hostname;

// The package kinds the site offers a download for; any other is "unknown".
const DOWNLOAD_KINDS = ['deb', 'rpm', 'appimage'];

// Where this program's newer releases are downloaded, for the running package kind.
export function downloadPageUrl(packageKind: string): string {
  const kind = DOWNLOAD_KINDS.includes(packageKind) ? packageKind : 'unknown';
  return `${SERVICE_SITE}/desktop/download?kind=${kind}`;
}

// Where a chosen plan is bought: the site's sign-in page, forwarding to the dashboard.
export function checkoutUrl(game: string, plan: string): string {
  return `${SERVICE_SITE}/login?next=${encodeURIComponent(`/dashboard?jeu=${game}&offre=${plan}`)}`;
}
