// The few site pages the program opens in the browser: device approval, the checkout sign-in
// link and the dashboard it leads to. Plain server-rendered HTML, French first, then English.
// Everything that comes from a request goes through `escapeHtml`.

import { findPlan } from './data.mjs';

/** @param {unknown} value */
export function escapeHtml(value) {
  return String(value).replace(
    /[&<>"']/g,
    (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c] ?? c,
  );
}

// A text pair in the page; both are trusted literals, never request data.
/** @param {string} fr @param {string} en */
const pair = (fr, en) => `<span lang="fr">${fr}</span><span lang="en">${en}</span>`;

const STYLE = `
  body { margin: 0; min-height: 100vh; display: grid; place-items: center;
         font: 16px/1.45 system-ui, sans-serif; background: #a7b4f4; color: #0b0d1f; }
  main { background: #fff; border-radius: 20px; padding: 36px 40px; max-width: 30rem;
         box-shadow: 0 20px 60px #0b0d1f33; }
  h1 { font-size: 26px; margin: 0 0 12px; }
  [lang=en] { display: block; color: #0b0d1f99; font-size: 0.92em; }
  h1 [lang=en] { font-size: 18px; font-weight: 600; }
  .code { font: 700 30px ui-monospace, monospace; letter-spacing: 0.12em; margin: 20px 0;
          user-select: all; }
  button, .button { display: inline-block; border: 0; border-radius: 999px; padding: 14px 26px;
          background: #0b0d1f; color: #fff; font: 600 15px system-ui, sans-serif;
          text-decoration: none; cursor: pointer; }
  button [lang=en], .button [lang=en] { display: inline; color: #ffffffb3; font-size: inherit; }
  button [lang=en]::before, .button [lang=en]::before { content: " · "; }
  input { font: 600 20px ui-monospace, monospace; padding: 10px 12px; border-radius: 10px;
          border: 2px solid #0b0d1f33; width: 12ch; text-transform: uppercase; }
  .note { margin-top: 24px; font-size: 13px; color: #0b0d1f99; }
  dl { display: grid; grid-template-columns: auto 1fr; gap: 4px 16px; }
  dt { color: #0b0d1f99; }
`;

/** @param {string} title @param {string} body */
function page(title, body) {
  return `<!doctype html>
<html lang="fr">
<head><meta charset="utf-8"><meta name="viewport" content="width=device-width">
<title>${title}</title><style>${STYLE}</style></head>
<body><main>
${body}
<p class="note">${pair(
    'Service de développement local de Velto : aucune connexion réelle ni paiement.',
    'Velto local development service: no real sign-in or payment.',
  )}</p>
</main></body>
</html>
`;
}

/** @param {string} action @param {string} label */
function codeForm(action, label) {
  return `<form method="post" action="${action}">
<p><label for="code">${label}</label></p>
<p><input id="code" name="code" autocomplete="off" spellcheck="false" maxlength="12" required>
<button type="submit">${pair('Continuer', 'Continue')}</button></p>
</form>`;
}

/**
 * The approval page of a device sign-in.
 * @param {{ state: 'pending' | 'approved' | 'expired' | 'unknown' | 'ask', userCode?: string | null,
 *   typed?: string | null }} view
 *   `ask` shows the form to type a code; `unknown` repeats what was typed.
 */
export function approvalPage({ state, userCode = null, typed = null }) {
  const title = 'Velto — connexion de l’app / app sign-in';
  const heading = (/** @type {string} */ fr, /** @type {string} */ en) => `<h1>${pair(fr, en)}</h1>`;
  const code = userCode ? `<p class="code">${escapeHtml(userCode)}</p>` : '';
  switch (state) {
    case 'pending':
      return page(
        title,
        `${heading('Autoriser Velto desktop', 'Allow Velto desktop')}
<p>${pair(
          'Vérifie que l’app affiche bien ce code, puis autorise-la.',
          'Check that the app shows this code, then allow it.',
        )}</p>
${code}
<form method="post" action="/desktop">
<input type="hidden" name="code" value="${escapeHtml(userCode ?? '')}">
<button type="submit">${pair('Autoriser', 'Approve')}</button>
</form>`,
      );
    case 'approved':
      return page(
        title,
        `${heading('C’est fait !', 'All done!')}
${code}
<p>${pair(
          'L’app est connectée. Tu peux fermer cette page et revenir dans Velto.',
          'The app is signed in. You can close this page and go back to Velto.',
        )}</p>`,
      );
    case 'expired':
      return page(
        title,
        `${heading('Ce code a expiré', 'This code has expired')}
${code}
<p>${pair('Relance la connexion depuis l’app.', 'Start the sign-in again from the app.')}</p>`,
      );
    case 'unknown':
      return page(
        title,
        `${heading('Code inconnu', 'Unknown code')}
${typed ? `<p class="code">${escapeHtml(typed)}</p>` : ''}
${codeForm('/desktop', pair('Saisis le code affiché dans l’app.', 'Type the code the app shows.'))}`,
      );
    case 'ask':
      return page(
        title,
        `${heading('Connecter l’app Velto', 'Connect the Velto app')}
${codeForm('/desktop', pair('Saisis le code affiché dans l’app.', 'Type the code the app shows.'))}`,
      );
  }
}

/**
 * Reads the `next` of a sign-in link: a path on this site, never another origin.
 * @param {string | null} next the decoded parameter
 * @param {string} origin this site's origin
 * @returns {URL | null}
 */
export function sameSiteTarget(next, origin) {
  // "//host" and "/\host" are read by browsers as addresses on another host.
  if (!next || !next.startsWith('/') || next.startsWith('//') || next.startsWith('/\\')) return null;
  try {
    const target = new URL(next, origin);
    return target.origin === origin ? target : null;
  } catch {
    return null;
  }
}

/** @param {number} euros */
const price = (euros) => euros.toFixed(2);

/**
 * A summary of the chosen plan, or null when the game or plan is not in the catalogue.
 * @param {URL} target
 */
function chosenPlan(target) {
  const found = findPlan(target.searchParams.get('jeu') ?? '', target.searchParams.get('offre') ?? '');
  if (!found) return null;
  const { game, plan } = found;
  return `<dl>
<dt>${pair('Jeu', 'Game')}</dt><dd>${escapeHtml(game.name)}</dd>
<dt>${pair('Offre', 'Plan')}</dt><dd>${escapeHtml(plan.name)}</dd>
<dt>${pair('Ressources', 'Resources')}</dt><dd>${pair(
    `${plan.ramGb} Go de RAM · ${plan.vcpu} vCPU · ${plan.diskGb} Go SSD · ${plan.slots} joueurs`,
    `${plan.ramGb} GB RAM · ${plan.vcpu} vCPU · ${plan.diskGb} GB SSD · ${plan.slots} players`,
  )}</dd>
<dt>${pair('Prix', 'Price')}</dt><dd>${pair(
    `${price(plan.priceEur).replace('.', ',')} € / mois`,
    `€${price(plan.priceEur)} / month`,
  )}</dd>
</dl>`;
}

/**
 * The site's sign-in page reached through "/login?next=…", as the plans screen links to it.
 * @param {string | null} next the decoded `next` parameter
 * @param {string} origin
 * @returns {{ status: number, html: string }}
 */
export function checkoutPage(next, origin) {
  const title = 'Velto — connexion / sign in';
  if (next === null) {
    return {
      status: 200,
      html: page(title, `<h1>${pair('Connexion', 'Sign in')}</h1>
<p><a class="button" href="/dashboard">${pair('Se connecter avec Discord', 'Sign in with Discord')}</a></p>`),
    };
  }
  const target = sameSiteTarget(next, origin);
  if (!target) {
    return {
      status: 400,
      html: page(title, `<h1>${pair('Lien invalide', 'Invalid link')}</h1>
<p>${pair('Ce lien ne mène pas vers une page de Velto.', 'This link does not lead to a Velto page.')}</p>`),
    };
  }
  const href = escapeHtml(target.pathname + target.search);
  const summary = target.pathname === '/dashboard' ? chosenPlan(target) : null;
  if (target.pathname === '/dashboard' && target.search !== '' && !summary) {
    return {
      status: 404,
      html: page(title, `<h1>${pair('Offre introuvable', 'Plan not found')}</h1>
<p>${pair('Ce jeu ou cette offre n’existe pas.', 'This game or plan does not exist.')}</p>`),
    };
  }
  return {
    status: 200,
    html: page(title, `<h1>${pair('Connexion', 'Sign in')}</h1>
${summary ? `<p>${pair('Tu as choisi :', 'You chose:')}</p>\n${summary}` : ''}
<p><a class="button" href="${href}">${pair('Se connecter avec Discord', 'Sign in with Discord')}</a></p>`),
  };
}

/**
 * The dashboard, where the checkout would take place.
 * @param {URL} address the request's address
 * @returns {{ status: number, html: string }}
 */
export function dashboardPage(address) {
  const title = 'Velto — tableau de bord / dashboard';
  const summary = chosenPlan(address);
  if (address.search !== '' && !summary) {
    return {
      status: 404,
      html: page(title, `<h1>${pair('Offre introuvable', 'Plan not found')}</h1>`),
    };
  }
  return {
    status: 200,
    html: page(title, `<h1>${pair('Tableau de bord', 'Dashboard')}</h1>
${summary ? `${summary}\n<p>${pair('Le paiement se ferait ici.', 'Payment would happen here.')}</p>` : ''}`),
  };
}

export function notFoundPage() {
  return page('Velto', `<h1>${pair('Page introuvable', 'Page not found')}</h1>`);
}

// The page frame and text pairs, for the pages kept in modules of their own.
export { page as sitePage, pair as textPair };
