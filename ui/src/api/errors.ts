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

// The service could not be reached: no connection, a broken one, or no answer before the
// call's deadline. The screens show it as "offline" and offer to retry.
export class ServiceUnreachableError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'ServiceUnreachableError';
  }
}

// Why the token store failed, as the host tells it: no keyring to keep the token in, a keyring
// that stayed locked (its unlock was cancelled), or one that answers but fails.
export type KeyringProblem = 'absent' | 'locked' | 'failed';

export class KeyringError extends Error {
  readonly problem: KeyringProblem;
  constructor(problem: KeyringProblem, message: string) {
    super(message);
    this.name = 'KeyringError';
    this.problem = problem;
  }
}
