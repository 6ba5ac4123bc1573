// Secrets that must survive restarts (refresh tokens, encryption keys).
// Inside the desktop shell they live in the system's secret store through the
// shell's secure_* commands; a refusal rejects with the shell's error text and
// never falls back to local storage. Only a plain browser, which has no secret
// store, keeps them in local storage under "qn.secure." + key.

import { invokeCommand, isNative } from '../native';
import { looseKeys } from '../persist/keys';

export interface SecureStorage {
  get(key: string): Promise<string | null>;
  set(key: string, value: string): Promise<void>;
  delete(key: string): Promise<void>;
}

const shellStorage: SecureStorage = {
  async get(key) {
    const answer = await invokeCommand('secure_get', { key });
    if (answer === null || answer === undefined) return null;
    if (typeof answer !== 'string') throw new Error('secure_get answered with something other than text');
    return answer;
  },
  async set(key, value) {
    await invokeCommand('secure_set', { key, value });
  },
  async delete(key) {
    await invokeCommand('secure_delete', { key });
  },
};

const browserStorage: SecureStorage = {
  async get(key) {
    try {
      return localStorage.getItem(looseKeys.secure(key));
    } catch {
      return null;
    }
  },
  async set(key, value) {
    try {
      localStorage.setItem(looseKeys.secure(key), value);
    } catch {
      // A full or disabled storage: the value lives for this page only.
    }
  },
  async delete(key) {
    try {
      localStorage.removeItem(looseKeys.secure(key));
    } catch {
      // Nothing to do: the key cannot be read either.
    }
  },
};

export const secureStorage: SecureStorage = isNative ? shellStorage : browserStorage;
