// The page's one token manager, on the server chosen at load time.
import { storedServerUrl } from './address';
import { TokenManager, type SecretStore } from './tokenManager';
import { secureStorage } from '../secure/secureStorage';

export const secrets: SecretStore = secureStorage;

export const tokenManager = new TokenManager({ serverUrl: storedServerUrl(), secrets });
