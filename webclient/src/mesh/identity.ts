// This device's identity in the message mesh: a short device id and an Ed25519 signing key, both
// kept in the user's local database, with the public key published to the service.
import { toBase64Url } from '../core/bytes';
import { generateSigningKey, signerFrom, type Signer, type StoredSigningKey } from '../core/ed25519';
import type { P2pDatabase } from './database';

export const DEVICE_ID_KEY = 'deviceId';
export const SIGN_KEY_KEY = 'signKey';

export interface DeviceIdentity {
  deviceId: string;
  signer: Signer;
  /** The service accepted the public key under this device id. */
  registered: boolean;
}

export interface IdentityDeps {
  db: Pick<P2pDatabase, 'getKv' | 'setKv'>;
  /** The API client's PUT; rejects with an error carrying `status` on an HTTP error. */
  put: (path: string, body: unknown) => Promise<unknown>;
  newDeviceId?: () => string;
  generateKey?: () => Promise<StoredSigningKey>;
  log?: (text: string) => void;
}

/** The first 12 hexadecimal digits of a random UUID. */
export const randomDeviceId = (): string => crypto.randomUUID().replace(/-/g, '').slice(0, 12);

const isDeviceId = (v: unknown): v is string => typeof v === 'string' && /^[0-9a-f]{12}$/.test(v);
const statusOf = (e: unknown): unknown =>
  e && typeof e === 'object' ? (e as { status?: unknown }).status : undefined;

export async function loadIdentity(deps: IdentityDeps): Promise<DeviceIdentity> {
  const newId = deps.newDeviceId ?? randomDeviceId;
  const log = deps.log ?? ((t: string) => console.warn(t));
  let deviceId = await deps.db.getKv<string>(DEVICE_ID_KEY);
  if (!isDeviceId(deviceId)) {
    deviceId = newId();
    await deps.db.setKv(DEVICE_ID_KEY, deviceId);
  }
  let signer = signerFrom(await deps.db.getKv(SIGN_KEY_KEY));
  if (!signer) {
    const stored = await (deps.generateKey ?? (() => generateSigningKey()))();
    await deps.db.setKv(SIGN_KEY_KEY, stored);
    signer = signerFrom(stored);
    if (!signer) throw new Error('signing key could not be created');
  }
  const body = { public_key: toBase64Url(signer.publicKey) };
  const publish = (id: string) => deps.put(`/api/v1/users/me/keys/${encodeURIComponent(id)}`, body);
  try {
    await publish(deviceId);
    return { deviceId, signer, registered: true };
  } catch (e) {
    if (statusOf(e) !== 409) {
      log(`mesh: device key not published: ${String(e)}`);
      return { deviceId, signer, registered: false };
    }
  }
  // another device already holds this id: take a new one, once
  deviceId = newId();
  await deps.db.setKv(DEVICE_ID_KEY, deviceId);
  try {
    await publish(deviceId);
    return { deviceId, signer, registered: true };
  } catch (e) {
    log(`mesh: device key not published: ${String(e)}`);
    return { deviceId, signer, registered: false };
  }
}
