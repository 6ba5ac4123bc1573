import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { RTCPeerConnection } from 'werift';
import { holdUntilDtls } from '../src/media/earlyDtls.js';

/** A connection with its transport made (as after the server's local description), held. */
async function heldConnection() {
  const pc = new RTCPeerConnection();
  pc.addTransceiver('audio', { direction: 'recvonly' });
  await pc.setLocalDescription(await pc.createOffer());
  const early = { lost: 0 };
  holdUntilDtls(pc, early);
  const onData = pc.iceTransports[0].connection.onData;
  return { pc, early, onData };
}

const packet = (name: string) => Buffer.from(`\x16${name}`);
const nextTurn = () => new Promise((resolve) => setImmediate(resolve));

describe('what a client sends before this side\u2019s DTLS listens', () => {
  it('reaches DTLS once listening, each packet once, in the order sent, before what comes after', async () => {
    const { pc, early, onData } = await heldConnection();
    try {
      onData.execute(packet('hello'));
      onData.execute(packet('hello again'));
      const got: string[] = [];
      onData.subscribe((b) => got.push(b.subarray(1).toString()));
      // The client's next packets arrive before the kept ones were handed over (DTLS wires its
      // socket after subscribing); a hello from before behind the client's answer to the cookie
      // made the server start over.
      onData.execute(packet('hello with cookie'));
      onData.subscribe(() => {});
      await nextTurn();
      onData.execute(packet('key exchange'));
      await nextTurn();
      assert.deepEqual(got, ['hello', 'hello again', 'hello with cookie', 'key exchange']);
      assert.equal(early.lost, 0);
    } finally {
      await pc.close();
    }
  });

  it('counts what did not fit while nobody listened, and hands the rest over', async () => {
    const { pc, early, onData } = await heldConnection();
    try {
      for (let i = 0; i < 40; i++) onData.execute(packet(String(i)));
      const got: string[] = [];
      onData.subscribe((b) => got.push(b.subarray(1).toString()));
      await nextTurn();
      assert.equal(got.length + early.lost, 40);
      assert.deepEqual(
        got,
        Array.from({ length: got.length }, (_, i) => String(i)),
      );
      assert.ok(early.lost > 0);
    } finally {
      await pc.close();
    }
  });
});
