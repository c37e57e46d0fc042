// The message mesh as its owner (replication) sees it.
import type { Signer } from '../core/ed25519';

/** How a peer is reached right now. */
export type Reachability = 'direct' | 'turn' | 'relay' | 'server' | 'connecting' | 'none';

/** Any message between peers: a JSON object with a type field. */
export interface MeshMessage {
  t: string;
  [field: string]: unknown;
}

/** Through which neighbour a message came: a peer id, "server" (gateway relay) or null (directly). */
export type Via = string | 'server' | null;

export interface PeerInfo {
  id: string;
  kind: Reachability;
  rtt: number | null;
  rooms: string[];
  /** The neighbour messages to this peer go through, when not direct. */
  route: string | null;
}

export interface MeshOptions {
  /** The signed-in user's id. */
  me: string;
  /** Gateway sender; throws when the gateway is offline. */
  send: (t: string, d: unknown) => void;
  onMessage: (peer: string, message: MeshMessage, via: Via) => void;
  onPeerUp: (peer: string, kind: Reachability) => void;
  onPeerDown: (peer: string) => void;
  onChange: () => void;
  onFileChannel: (peer: string, channel: RTCDataChannel) => void;
  /** The gateway is online and READY was handled. */
  serverOk: () => boolean;
  device: () => string | null;
  signer: () => Signer | null;
  /** The public Ed25519 key of a peer's device, or null when it is not published. */
  keyFor: (peer: string, device: string) => Promise<Uint8Array | null>;
  /** ICE configuration for new links (relay-only after repeated failures). */
  iceConfig: (relayOnly: boolean) => RTCConfiguration;
  log?: (text: string) => void;
  /** Milliseconds since the epoch (tests pass a fake clock). */
  now?: () => number;
  timers?: { setTimeout(fn: () => void, ms: number): unknown; clearTimeout(handle: unknown): void };
  createPeerConnection?: (config: RTCConfiguration) => RTCPeerConnection;
  /** 0..1, spreads redials after a network change. */
  random?: () => number;
}

export interface Mesh {
  joinRoom(room: string): void;
  leaveRoom(room: string): void;
  resync(): void;
  networkChanged(): void;
  /** Handles the mesh's gateway events for its rooms; false when the event was not for it. */
  handleDispatch(t: string, d: unknown): boolean;
  sendTo(peer: string, message: MeshMessage): boolean;
  drain(peer: string, threshold?: number): Promise<void>;
  openFileChannel(peer: string, label: string): RTCDataChannel | null;
  isReachable(peer: string): boolean;
  peerInfo(peer: string): PeerInfo | null;
  sharesRoom(peer: string, room: string): boolean;
  peerRooms(peer: string): string[];
  knownPeers(): string[];
  directPeers(): string[];
  dispose(): void;
}
