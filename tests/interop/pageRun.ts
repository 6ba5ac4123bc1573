// What the page's encryption code computes from the interoperability inputs,
// run inside a browser engine: the fixed outputs Python reproduces byte for
// byte, fresh seals Python opens, and Python's seals opened here. Bundled on
// its own (bundleCrypto) so the engine under test runs the page's code.
import { unb64 } from '../../web/src/e2e/codec';
import {
  conversationKey,
  importPrivateKey,
  openBackup,
  openBody,
  publicKeyOf,
  sealBackup,
  sealBody,
  securityCode,
} from '../../web/src/e2e/crypto';

interface Party {
  keyId: string;
  publicKey: string;
  pkcs8: string;
}

export interface Vectors {
  alice: Party;
  bob: Party;
  channelId: string;
  messages: { body: never; envelope: { v: 1; iv: string; ct: string; sk: string; rk: string } }[];
  passphrase: string;
  backup: { salt: string; iv: string; ct: string; iterations: number };
  backupMap: Record<string, string>;
  securityCode: string;
}

export async function runVectors(v: Vectors) {
  const { alice, bob, channelId } = v;
  const aliceKey = await conversationKey(await importPrivateKey(alice.pkcs8), bob.publicKey, channelId);
  const bobKey = await conversationKey(await importPrivateKey(bob.pkcs8), alice.publicKey, channelId);
  const envelopes = [];
  const fresh = [];
  const opened = [];
  for (const m of v.messages) {
    envelopes.push(await sealBody(aliceKey, channelId, m.body, alice.keyId, bob.keyId, unb64(m.envelope.iv)));
    fresh.push({ body: m.body, envelope: await sealBody(aliceKey, channelId, m.body, alice.keyId, bob.keyId) });
    opened.push(await openBody(bobKey, channelId, m.envelope));
  }
  const fixedBackup = await sealBackup(v.backupMap, v.passphrase, v.backup.iterations, unb64(v.backup.salt), unb64(v.backup.iv));
  return {
    keyIds: { alice: (await publicKeyOf(alice.pkcs8)).keyId, bob: (await publicKeyOf(bob.pkcs8)).keyId },
    securityCode: await securityCode(alice, bob),
    envelopes,
    backup: fixedBackup,
    fresh: { envelopes: fresh, backup: await sealBackup(v.backupMap, v.passphrase, 100_000) },
    openedBodies: opened,
    // Python's backup, opened with the passphrase as typed (not its NFKC form).
    openedBackup: await openBackup(v.backup, v.passphrase),
  };
}

(globalThis as unknown as { runVectors: typeof runVectors }).runVectors = runVectors;
