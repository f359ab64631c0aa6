import { invoke } from './bridge';
import * as Command from './commands';

// An HTTP request carried out by the host's http service, answered as an ordinary Response
// whose body streams from the host on demand.

interface FetchSendAnswer {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  rid: number;
}

interface BodyChunk {
  data: string;
  done: boolean;
}

export interface HostRequest {
  method: string;
  url: string;
  headers?: Record<string, string>;
  body?: string;
}

function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary);
}

function base64ToBytes(text: string): Uint8Array<ArrayBuffer> {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// Why the signal aborted: its reason where it carries an error, else a cancellation.
function abortReason(signal: AbortSignal): Error {
  const reason: unknown = signal.reason;
  return reason instanceof Error ? reason : new DOMException('The request was cancelled', 'AbortError');
}

// Settles as `work` does, or rejects with the signal's reason once `signal` aborts.
function untilAborted<T>(work: Promise<T>, signal: AbortSignal | undefined): Promise<T> {
  if (!signal) return work;
  return new Promise<T>((resolve, reject) => {
    const abort = () => reject(abortReason(signal));
    if (signal.aborted) abort();
    signal.addEventListener('abort', abort, { once: true });
    work.then(resolve, reject).finally(() => signal.removeEventListener('abort', abort));
  });
}

function bodyStream(rid: number, signal: AbortSignal | undefined): ReadableStream<Uint8Array> {
  const cancelBody = () => invoke(Command.HttpFetchCancelBody, { rid }).then(() => undefined);
  return new ReadableStream<Uint8Array>({
    async pull(controller) {
      let chunk: BodyChunk;
      try {
        chunk = await untilAborted(invoke<BodyChunk>(Command.HttpFetchReadBody, { rid }), signal);
      } catch (error) {
        if (signal?.aborted) void cancelBody().catch(() => {});
        throw error;
      }
      if (chunk.data) controller.enqueue(base64ToBytes(chunk.data));
      if (chunk.done) controller.close();
    },
    cancel: cancelBody,
  });
}

// Statuses that forbid a body in a Response.
const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

/**
 * Sends the request through the host. When `signal` aborts before the answer is complete, the
 * host cancels the request and the call (or the body read) rejects with the signal's reason.
 */
export async function hostFetch(request: HostRequest, signal?: AbortSignal): Promise<Response> {
  const data =
    request.body === undefined ? null : bytesToBase64(new TextEncoder().encode(request.body));
  if (signal?.aborted) throw abortReason(signal);
  const rid = await invoke<number>(Command.HttpFetch, {
    clientConfig: {
      method: request.method,
      url: request.url,
      headers: Object.entries(request.headers ?? {}),
      data,
    },
  });
  const cancelRequest = () => void invoke(Command.HttpFetchCancel, { rid }).catch(() => {});
  signal?.addEventListener('abort', cancelRequest, { once: true });
  let answer: FetchSendAnswer;
  try {
    if (signal?.aborted) cancelRequest();
    answer = await untilAborted(invoke<FetchSendAnswer>(Command.HttpFetchSend, { rid }), signal);
  } finally {
    signal?.removeEventListener('abort', cancelRequest);
  }
  const nullBody = NULL_BODY_STATUSES.has(answer.status);
  if (nullBody) void invoke(Command.HttpFetchCancelBody, { rid: answer.rid }).catch(() => {});
  const response = new Response(nullBody ? null : bodyStream(answer.rid, signal), {
    status: answer.status,
    statusText: answer.statusText,
    headers: answer.headers,
  });
  Object.defineProperty(response, 'url', { value: answer.url });
  return response;
}
