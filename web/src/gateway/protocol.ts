// Wire format of the realtime gateway: one JSON object per WebSocket text
// frame, always carrying `op`.

import type { ClientPlatform } from '../native';
import type { ConnectionState, OwnPresence } from '../stores/records';

export type { OwnPresence };

/** The connection's state, as the data store mirrors it. */
export type GatewayState = ConnectionState;

export const GatewayCloseCodes = {
  UNKNOWN: 4000,
  AUTH_FAILED: 4004,
  RATE_LIMITED: 4008,
  SESSION_TIMEOUT: 4009,
  INVALID_VERSION: 4012,
  SESSION_REVOKED: 4014,
} as const;

/** Close reasons this client writes itself. */
export const CloseReasons = {
  stop: 'client stop',
  reidentify: 'reidentify',
  serverRequested: 'server requested reconnect',
  heartbeatTimeout: 'heartbeat timeout',
  manual: 'manual reconnect',
  badHeartbeat: 'invalid heartbeat interval',
  sessionTimeout: 'no session answer',
  helloTimeout: 'no hello',
  refused: 'session refused',
} as const;

export interface DispatchFrame {
  t: string;
  s: number;
  // eslint-disable-next-line @typescript-eslint/no-explicit-any -- the payload is whatever JSON the server sent; dispatch reads it
  d: any;
}

export interface ClientInfo {
  version: string;
  platform: ClientPlatform | string;
}

/** Frames the page sends through `gateway.send`. */
export type OutgoingFrame =
  | { op: 'typing'; channelId: string }
  | { op: 'presence_update'; presence: OwnPresence }
  | {
      op: 'voice_flags';
      flags: { selfMute: boolean; selfDeaf: boolean; streaming: boolean; video: boolean; watching: string[] };
    }
  | {
      op: 'stream_report';
      streamerId: string;
      quality: 'auto' | 'source' | '720p' | 'saver';
      fps: number;
      kbps: number;
      loss: number;
      height: number;
    }
  | { op: 'stream_reaction'; streamerId: string; emoji: string };

export interface GatewayHandler {
  /**
   * Every dispatch frame, after the state change READY/RESUMED causes. False
   * for a READY the page refused (nothing of it applied): the connection then
   * closes that session's socket and waits, idle, for a retry that identifies afresh.
   */
  onDispatch(frame: DispatchFrame): boolean | void;
  /** Called once per actual change of state. */
  onState(state: GatewayState): void;
  /** The server refused to resume: the next connection identifies afresh. */
  onReset(): void;
  /** The presence to carry in `identify`, or undefined to leave the key out. */
  getPresence(): OwnPresence | undefined;
  /** READY (taken) or RESUMED has been applied; queued work (the outbox) may go out now. */
  onSessionApplied?(kind: 'READY' | 'RESUMED'): void;
}
