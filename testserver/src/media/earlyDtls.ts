import type { RTCPeerConnection } from 'werift';

/** At most this many packets wait per transport: a first flight is a few, its retransmissions a few more. */
const HOLD_MAX = 32;

/** Packets that came before DTLS started and never reached it (more than could wait). */
export interface EarlyPackets {
  lost: number;
}

/** The parts of werift's ICE data event that the hold needs (its listeners and its two entry points). */
interface DataEvent {
  execute: (data: Buffer) => void;
  subscribe: (...args: never[]) => unknown;
  event: { stack: unknown[]; promiseStack: unknown[] };
}

const holding = new WeakSet<object>();

/**
 * The bytes of a DTLS ClientHello that carries no cookie (a client's first flight), else null.
 * A client that hears nothing for a while sends that flight again, byte for byte. werift's DTLS
 * server takes each such hello as a new start (new random, key pair and cookie), so a repeat
 * that reaches it after its first answer left wrecks the handshake for good: the client goes on
 * from the first answer while the server has started again, until the connection fails.
 * On a loaded machine the answer is late, not lost (this server is reached over loopback), so a
 * repeat is dropped and the client gets the first answer.
 */
function cookielessHello(packet: Buffer): string | null {
  // Record: type 22 (handshake), version, epoch, sequence, length (13 bytes); handshake: type 1
  // (ClientHello) and its 11-byte header; then version (2), random (32), session id, cookie.
  if (packet.length < 61 || packet[0] !== 22 || packet[13] !== 1) return null;
  const sessionIdLength = packet[59];
  const cookieAt = 60 + sessionIdLength;
  if (packet.length <= cookieAt || packet[cookieAt] !== 0) return null;
  // The record's sequence number (bytes 5-10) differs between sends; the hello itself does not.
  return packet.subarray(13).toString('base64');
}

/**
 * Keeps what the client sends on `pc`'s transports before this side's DTLS listens, and hands it
 * to DTLS once it does. This side is ICE-lite, so its DTLS starts only when the client nominates a
 * pair, a check after the client's own first check succeeded; a browser as DTLS client sends its
 * first flight at that first success. werift drops what comes with nobody listening, and the
 * handshake would then begin only at the browser's retransmission, 50 ms or more later (twice that
 * if the retransmission came early too). Call after each local description (new transports).
 *
 * What is kept reaches DTLS before anything that comes after it, as a slow network would deliver
 * it. werift's DTLS server takes a hello without a cookie as a new start (new random and key pair)
 * even after it has answered the one with the cookie, so an early hello handed over behind the
 * client's second hello would wreck the handshake for good.
 */
export function holdUntilDtls(pc: RTCPeerConnection, early: EarlyPackets): void {
  for (const transport of pc.iceTransports) {
    const data = transport.connection.onData as unknown as DataEvent;
    if (holding.has(data)) continue;
    holding.add(data);
    const held: Buffer[] = [];
    let open = data.event.stack.length + data.event.promiseStack.length > 0;
    let opening = false;
    const execute = data.execute;
    const subscribe = data.subscribe;
    // First hellos (no cookie yet) already handed to DTLS, by their bytes.
    const hellos = new Set<string>();
    data.execute = (packet) => {
      const hello = cookielessHello(packet);
      if (hello !== null) {
        if (hellos.has(hello)) return;
        hellos.add(hello);
      }
      if (open) return execute(packet);
      if (held.length < HOLD_MAX) held.push(Buffer.from(packet));
      else early.lost++;
    };
    data.subscribe = (...args) => {
      const unsubscribe = subscribe(...args);
      if (!open && !opening) {
        opening = true;
        // After the listener's owner has finished setting up (DTLS wires its socket after
        // subscribing); what comes meanwhile queues behind what was kept.
        setImmediate(() => {
          open = true;
          for (const packet of held.splice(0)) execute(packet);
        });
      }
      return unsubscribe;
    };
  }
}
