import { describe, expect, it } from 'vitest';
import { connectSourceOf } from './confinedXhr';

describe('connectSourceOf', () => {
  it.each([
    ['https://chat.example.org/api/v1/users/@me/avatar', 'https://chat.example.org'],
    ['http://127.0.0.1:8080/api/v1/channels/1/attachments', 'http://127.0.0.1:8080'],
    ['HTTPS://Chat.Example.org:443/x', 'https://chat.example.org'],
    // A host in another script is written in its ASCII form, as the engine compares it.
    ['https://bücher.example/api', 'https://xn--bcher-kva.example'],
    // Not a source a policy can hold: no upload rather than an unchecked one.
    ['http://[::1]:8080/api', null],
    ['not a url', null],
    ['velko://app/index.html', null],
  ])('%s → %s', (url, source) => {
    expect(connectSourceOf(url)).toBe(source);
  });
});
