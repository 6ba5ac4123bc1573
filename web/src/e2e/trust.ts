// Trust on first use: the key first seen for each person, per server and
// account (one user id on two servers is two people).
import { looseKeys } from '../persist/keys';

type Table = Record<string, Record<string, string>>;

function readTable(): Table {
  try {
    const parsed = JSON.parse(localStorage.getItem(looseKeys.e2eTrust) ?? '{}');
    return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as Table) : {};
  } catch {
    return {};
  }
}

function writeTable(table: Table): void {
  try {
    localStorage.setItem(looseKeys.e2eTrust, JSON.stringify(table));
  } catch {
    // A full storage: trust holds for this page only through the caller's retry.
  }
}

function trustedIn(table: Table, scope: string): Record<string, string> {
  const pins = table[scope];
  return pins && typeof pins === 'object' && !Array.isArray(pins) ? pins : {};
}

export function trustedKey(scope: string, userId: string): string | null {
  const id = trustedIn(readTable(), scope)[userId];
  return typeof id === 'string' ? id : null;
}

export function acceptKeyIn(scope: string, userId: string, keyId: string): void {
  const table = readTable();
  table[scope] = { ...trustedIn(table, scope), [userId]: keyId };
  writeTable(table);
}

/** True when a key differs from the trusted one; the first key seen becomes trusted. */
export function keyChangedIn(scope: string, userId: string, keyId: string): boolean {
  const trusted = trustedKey(scope, userId);
  if (trusted === null) {
    acceptKeyIn(scope, userId, keyId);
    return false;
  }
  return trusted !== keyId;
}
