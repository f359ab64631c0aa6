import { invoke } from './bridge';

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

function bodyStream(rid: number): ReadableStream<Uint8Array> {
  return new ReadableStream<Uint8Array>({
    async pull(controller) {
      const chunk = await invoke<BodyChunk>('plugin:http|fetch_read_body', { rid });
      if (chunk.data) controller.enqueue(base64ToBytes(chunk.data));
      if (chunk.done) controller.close();
    },
    cancel() {
      return invoke('plugin:http|fetch_cancel_body', { rid }).then(() => undefined);
    },
  });
}

// Statuses that forbid a body in a Response.
const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

export async function hostFetch(request: HostRequest): Promise<Response> {
  const data =
    request.body === undefined ? null : bytesToBase64(new TextEncoder().encode(request.body));
  const rid = await invoke<number>('plugin:http|fetch', {
    clientConfig: {
      method: request.method,
      url: request.url,
      headers: Object.entries(request.headers ?? {}),
      data,
    },
  });
  const answer = await invoke<FetchSendAnswer>('plugin:http|fetch_send', { rid });
  const nullBody = NULL_BODY_STATUSES.has(answer.status);
  if (nullBody) void invoke('plugin:http|fetch_cancel_body', { rid: answer.rid }).catch(() => {});
  const response = new Response(nullBody ? null : bodyStream(answer.rid), {
    status: answer.status,
    statusText: answer.statusText,
    headers: answer.headers,
  });
  Object.defineProperty(response, 'url', { value: answer.url });
  return response;
}
