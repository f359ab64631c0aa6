// The long date of an instant in the computer's own time zone: "14 janvier 2027" in fr-FR,
// "14 January 2027" in en-IE. Its spaces are non-breaking, so a date never splits across lines.
export function formatDate(iso: string, locale: string): string {
  return new Intl.DateTimeFormat(locale, { day: 'numeric', month: 'long', year: 'numeric' })
    .format(new Date(iso))
    .replace(/\s/g, '\u00a0');
}
