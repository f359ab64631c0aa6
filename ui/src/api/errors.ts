// The service refused the session token (401 on an authorised read). Callers end the session
// when they see it; every other failure is an ordinary Error.
export class SessionInvalidError extends Error {
  constructor() {
    super('');
    this.name = 'SessionInvalidError';
  }
}

export function httpError(status: number): Error {
  return new Error(`HTTP ${status}`);
}
