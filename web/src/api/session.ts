// The page's one token manager, on the server chosen at load time.
import { storedServerUrl } from './address';
import { TokenManager, type SecretStore } from './tokenManager';
// TODO(server client): switch to '../secure/secureStorage' once it exists.
import { secureStorage } from './shims/secureStorage';

export const secrets: SecretStore = secureStorage;

export const tokenManager = new TokenManager({ serverUrl: storedServerUrl(), secrets });
