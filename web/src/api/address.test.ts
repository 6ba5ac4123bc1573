import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  SHIPPED_DEFAULT_SERVER,
  builtInDefaultServer,
  defaultServerUrl,
  gatewayUrlOf,
  healthUrlOf,
  isLocalServerUrl,
  normalizeServerUrl,
  refreshTokenKey,
  restRoot,
  storedServerUrl,
} from './address';

describe('normalizeServerUrl keeps only the origin', () => {
  it.each([
    ['https://chat.example.org', 'https://chat.example.org'],
    ['  https://chat.example.org/  ', 'https://chat.example.org'],
    ['HTTPS://Chat.Example.ORG:443/', 'https://chat.example.org'],
    ['http://127.0.0.1:8080/api/v1?x=1#top', 'http://127.0.0.1:8080'],
    ['https://alice:secret@chat.example.org:8443/path', 'https://chat.example.org:8443'],
    ['http://[::1]:3000', 'http://[::1]:3000'],
    ['http://localhost:80', 'http://localhost'],
    ['chat.example.org', null],
    ['ftp://chat.example.org', null],
    ['javascript:alert(1)', null],
    ['https://', null],
    ['http://exa mple.org', null],
    ['', null],
  ])('%j → %j', (typed, origin) => {
    expect(normalizeServerUrl(typed)).toBe(origin);
  });
});

describe('local addresses', () => {
  it.each([
    ['http://localhost:3000', true],
    ['HTTP://LOCALHOST', true],
    ['https://127.0.0.1:8443/', true],
    ['http://[::1]:9', true],
    ['http://localhost:3000//', false],
    ['http://localhost.example.org', false],
    ['http://127.0.0.2', false],
    ['http://localhost:3000/path', false],
  ])('%s → %s', (text, local) => expect(isLocalServerUrl(text)).toBe(local));
});

describe('start value of the server address', () => {
  const shell = { native: true, protocol: 'velko:', origin: 'velko://app' };
  const httpsLocal = { native: false, protocol: 'https:', origin: 'https://localhost:5443' };
  const httpPage = { native: false, protocol: 'http:', origin: 'http://127.0.0.1:5173' };
  const builtIn = 'https://chat.example.org';

  it.each([
    ['nothing stored, desktop shell', shell, null, builtIn],
    ['stored local address, built-in default in force', shell, 'http://localhost:3000', builtIn],
    ['stored local address, page served from https on localhost', httpsLocal, 'http://localhost:3000', 'http://localhost:3000'],
    ['stored local address with a path, built-in default in force', shell, 'http://localhost:3000/app', builtIn],
    ['stored 127.1, built-in default in force', shell, 'http://127.1:3000', builtIn],
    ['stored remote address', shell, 'https://other.example.org/', 'https://other.example.org'],
    ['stored address with a path', httpPage, 'https://other.example.org/chat?x', 'https://other.example.org'],
    ['stored garbage', shell, 'not a url', builtIn],
    ['http page uses the built-in default', httpPage, null, builtIn],
  ])('%s', (_name, page, stored, expected) => {
    expect(storedServerUrl(() => stored, defaultServerUrl(page, builtIn))).toBe(expected);
  });

  it('a storage failure falls back to the default', () => {
    expect(
      storedServerUrl(() => {
        throw new Error('SecurityError');
      }, builtIn),
    ).toBe(builtIn);
  });

  it('the shipped default is https and not local', () => {
    expect(SHIPPED_DEFAULT_SERVER.startsWith('https://')).toBe(true);
    expect(isLocalServerUrl(SHIPPED_DEFAULT_SERVER)).toBe(false);
  });
});

describe('derived addresses', () => {
  it.each([
    ['http://127.0.0.1:8080', 'http://127.0.0.1:8080/api/v1', 'ws://127.0.0.1:8080/gateway', 'http://127.0.0.1:8080/health'],
    [
      'https://chat.example.org',
      'https://chat.example.org/api/v1',
      'wss://chat.example.org/gateway',
      'https://chat.example.org/health',
    ],
  ])('%s', (server, rest, gateway, health) => {
    expect(restRoot(server)).toBe(rest);
    expect(gatewayUrlOf(server)).toBe(gateway);
    expect(healthUrlOf(server)).toBe(health);
  });

  it('refresh-token keys replace unsafe characters and stay within 164 characters', () => {
    expect(refreshTokenKey('https://chat.example.org:8443')).toBe('refresh_token:https:__chat.example.org:8443');
    const long = refreshTokenKey(`https://${'a'.repeat(300)}.org`);
    expect(long.length).toBe(164);
  });
});

describe('built-in default server as a build setting', () => {
  afterEach(() => vi.unstubAllEnvs());
  it.each([
    ['unset', '', SHIPPED_DEFAULT_SERVER],
    ['a local trial build', 'http://127.0.0.1:8080/', 'http://127.0.0.1:8080'],
    ['malformed', 'chat.example.org', SHIPPED_DEFAULT_SERVER],
  ])('%s', (_name, value, expected) => {
    vi.stubEnv('VITE_DEFAULT_SERVER', value);
    expect(builtInDefaultServer()).toBe(expected);
  });
});
