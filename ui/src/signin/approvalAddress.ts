import type { DeviceLogin } from '../api/records';
import { SERVICE_SITE } from '../api/site';

const SITE_ORIGIN = new URL(SERVICE_SITE).origin;

// True when the address is a page of the service site itself: same scheme, host and port, and
// no user name that could make another host look like it.
function isServiceSitePage(address: string): boolean {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return false;
  }
  return url.origin === SITE_ORIGIN && url.username === '' && url.password === '';
}

// The sign-in shows, encodes and opens both approval addresses: it offers them only when
// both lead to the service site, the one place where a player should approve a code.
export function offersOnlyServiceSite(login: DeviceLogin): boolean {
  return isServiceSitePage(login.verification_uri) && isServiceSitePage(login.verification_uri_complete);
}
