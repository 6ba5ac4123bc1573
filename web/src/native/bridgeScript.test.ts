import { describe, expect, it, vi } from 'vitest';
import { CONNECT_ATTEMPTS, installBridge, type BridgeHost, type ChannelBridge, type ShellBridge } from './bridgeScript';

// The shell's side of the web channel, as a fake: records requests and lets
// a test answer them and send events.
function fakeShell() {
  const answerHandlers: Array<(id: number, ok: boolean, text: string) => void> = [];
  const eventHandlers: Array<(name: string, text: string) => void> = [];
  const channelHandlers: Array<(channel: number, base64: string) => void> = [];
  const requests: Array<{ key: string; id: number; command: string; args: unknown }> = [];
  const channel: ChannelBridge = {
    answered: { connect: (h) => answerHandlers.push(h) },
    shellEvent: { connect: (h) => eventHandlers.push(h) },
    channelMessage: { connect: (h) => channelHandlers.push(h) },
    // The web channel writes its message as JSON (throwing when it cannot); the shell reads the value back.
    invoke: (key, id, command, args) => requests.push({ key, id, command, args: JSON.parse(JSON.stringify(args)) }),
  };
  return {
    channel,
    requests,
    answer: (id: number, ok: boolean, text: string) => answerHandlers.forEach((h) => h(id, ok, text)),
    event: (name: string, text: string) => eventHandlers.forEach((h) => h(name, text)),
    send: (channel: number, base64: string) => channelHandlers.forEach((h) => h(channel, base64)),
  };
}

type Host = BridgeHost & { timers: Array<() => void> };

function channelClient(channel: ChannelBridge): NonNullable<BridgeHost['QWebChannel']> {
  return class {
    constructor(_transport: unknown, onReady: (c: { objects: { velko: ChannelBridge } }) => void) {
      onReady({ objects: { velko: channel } });
    }
  };
}

function host(shell?: ReturnType<typeof fakeShell>, random = 0x40): Host {
  const timers: Array<() => void> = [];
  return {
    timers,
    qt: shell ? { webChannelTransport: {} } : undefined,
    QWebChannel: shell ? channelClient(shell.channel) : undefined,
    crypto: { getRandomValues: (a: Uint32Array) => a.fill(random) },
    setTimeout: (fn) => timers.push(fn),
    console: { error: vi.fn() },
  };
}

function installed(h: BridgeHost, key = 'k3y'): ShellBridge {
  installBridge(h, key);
  return h.__velko!;
}

describe('bridge script', () => {
  it('sends the launch key, settles each request by its id and passes error texts on', async () => {
    const shell = fakeShell();
    const velko = installed(host(shell, 0x40));
    await velko.ready;

    const first = velko.invoke('app_info');
    const second = velko.invoke('secure_get', { key: 'e2e:x' });
    const third = velko.invoke('secure_set', { key: 'e2e:x', value: 'v' });
    await Promise.resolve();
    await Promise.resolve();
    expect(shell.requests).toEqual([
      { key: 'k3y', id: 1 + (0x40 >>> 2), command: 'app_info', args: {} },
      { key: 'k3y', id: 2 + (0x40 >>> 2), command: 'secure_get', args: { key: 'e2e:x' } },
      { key: 'k3y', id: 3 + (0x40 >>> 2), command: 'secure_set', args: { key: 'e2e:x', value: 'v' } },
    ]);
    const [a, b, c] = shell.requests.map((r) => r.id);
    shell.answer(999, true, '"not ours"'); // an answer for another document: ignored
    shell.answer(b!, false, 'key not allowed');
    shell.answer(a!, true, '{"version":"0.19.2"}');
    shell.answer(c!, true, ''); // an empty answer is null
    shell.answer(a!, true, '"late duplicate"');
    await expect(first).resolves.toEqual({ version: '0.19.2' });
    await expect(second).rejects.toBe('key not allowed');
    await expect(third).resolves.toBeNull();
  });

  it('rejects an answer that is not JSON and arguments that cannot be sent', async () => {
    const shell = fakeShell();
    const velko = installed(host(shell));
    const bad = velko.invoke('app_info');
    await velko.ready;
    await Promise.resolve();
    shell.answer(shell.requests[0]!.id, true, '{oops');
    await expect(bad).rejects.toMatch(/SyntaxError/);
    await expect(velko.invoke('event:emit', { event: 'x', payload: 1n })).rejects.toMatch(/BigInt/);
    expect(shell.requests).toHaveLength(1);
  });

  it('delivers events to every listener until it unsubscribes; a throwing listener harms no other', async () => {
    const shell = fakeShell();
    const h = host(shell);
    const velko = installed(h);
    await velko.ready;
    const seen: unknown[] = [];
    const stop = velko.listen('window-resized', (p) => seen.push(p));
    velko.listen('window-resized', () => {
      throw new Error('listener fault');
    });
    shell.event('window-resized', '{"maximized":true}');
    shell.event('window-resized', '{broken'); // dropped
    shell.event('second-instance', 'null'); // nobody listens
    stop();
    shell.event('window-resized', '{"maximized":false}');
    expect(seen).toEqual([{ maximized: true }]);
    expect(h.console.error).toHaveBeenCalledTimes(2);
  });

  it('hands each channel its own messages as ArrayBuffers, passes as a reference and stops at close', async () => {
    const shell = fakeShell();
    const h = host(shell, 0x80);
    const velko = installed(h);
    await velko.ready;
    const got: number[][] = [];
    const other: number[][] = [];
    const channel = velko.channel((data) => got.push([...new Uint8Array(data)]));
    const second = velko.channel((data) => other.push([...new Uint8Array(data)]));
    expect(channel.id).toBe(1 + (0x80 >>> 2));
    expect(JSON.stringify({ pid: 7, onData: channel })).toBe(`{"pid":7,"onData":{"__channel":${channel.id}}}`);

    shell.send(channel.id, btoa(String.fromCharCode(0, 1, 255, 128)));
    shell.send(second.id, 'AAE='); // [0, 1]
    shell.send(999, 'AAE='); // no such channel (an old document's): dropped
    shell.send(channel.id, '%%%'); // not base64: dropped
    channel.close();
    shell.send(channel.id, 'AAE=');
    expect(got).toEqual([[0, 1, 255, 128]]);
    expect(other).toEqual([[0, 1]]);
  });

  it('waits for the channel transport, then gives up with a plain text', async () => {
    const h = host();
    const velko = installed(h);
    const pending = velko.invoke('app_info');
    for (let i = 0; i < CONNECT_ATTEMPTS; i++) h.timers.shift()!();
    expect(h.timers).toHaveLength(0);
    await expect(velko.ready).rejects.toBe('the shell bridge is not available');
    await expect(pending).rejects.toBe('the shell bridge is not available');
  });

  it('connects when the transport comes late', async () => {
    const shell = fakeShell();
    const h = host(shell);
    const transport = h.qt;
    h.qt = undefined;
    const velko = installed(h);
    h.timers.shift()!();
    h.qt = transport;
    h.timers.shift()!();
    await expect(velko.ready).resolves.toBeUndefined();
  });

  it('is installed once, frozen and not replaceable', () => {
    const h = host(fakeShell());
    const velko = installed(h, 'first');
    installBridge(h, 'second');
    expect(h.__velko).toBe(velko);
    expect(Object.isFrozen(velko)).toBe(true);
    expect(() => {
      (h as { __velko?: unknown }).__velko = {};
    }).toThrow(TypeError);
    expect(Object.keys(h)).not.toContain('__velko');
  });
});
