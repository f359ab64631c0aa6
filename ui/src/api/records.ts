// The service's JSON records, with the field names it sends. Instants are ISO 8601 texts.

export interface Profile {
  id: string;
  name: string;
  username?: string;
  image: string | null;
  verified: boolean;
  memberSince: string;
}

export type ServerStatus =
  | 'PENDING'
  | 'PROVISIONING'
  | 'RUNNING'
  | 'STOPPED'
  | 'SUSPENDED'
  | 'TERMINATED';

export interface GameServer {
  id: string;
  name: string;
  status: ServerStatus;
  region: string;
  address: string | null;
  game: { slug: string; name: string };
  plan: { name: string; ramMb: number; vcpu: number; diskGb: number; slots: number };
  expiresAt: string | null;
}

export type OrderStatus = 'PENDING' | 'PAID' | 'FAILED' | 'REFUNDED' | 'CANCELED';

export interface Order {
  id: string;
  status: OrderStatus;
  amountCents: number;
  currency: string;
  createdAt: string;
  game: { slug: string; name: string };
  plan: { name: string };
}

export interface CatalogPlan {
  slug: string;
  name: string;
  ramGb: number;
  vcpu: number;
  diskGb: number;
  slots: number;
  priceEur: number;
  popular: boolean;
}

export interface CatalogGame {
  slug: string;
  name: string;
  tagline: string;
  taglineEn?: string;
  url: string;
  plans: CatalogPlan[];
}

export interface DeviceLogin {
  device_code: string;
  user_code: string;
  verification_uri: string;
  verification_uri_complete: string;
  expires_in: number;
  interval: number;
}

export type PollResult = { kind: 'pending' } | { kind: 'expired' } | { kind: 'ok'; token: string };
