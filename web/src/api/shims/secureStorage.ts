// TODO(server client): temporary stand-in until web/src/secure/secureStorage.ts lands;
// replace the import in ../session.ts with the real module and delete this file.
export const secureStorage = {
  async get(key: string): Promise<string | null> {
    try {
      return window.localStorage.getItem(`qn.secure.${key}`);
    } catch {
      return null;
    }
  },
  async set(key: string, value: string): Promise<void> {
    try {
      window.localStorage.setItem(`qn.secure.${key}`, value);
    } catch {
      /* ignored */
    }
  },
  async delete(key: string): Promise<void> {
    try {
      window.localStorage.removeItem(`qn.secure.${key}`);
    } catch {
      /* ignored */
    }
  },
};
