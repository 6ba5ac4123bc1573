// Gateway load: holds N gateway connections to the test server on loopback, posts messages to a
// Space they are all in, and reports the dispatch fan-out rate and the server's memory as JSON.
// Bounded in time: everything stops after --timeout-ms whatever happens.
import { spawn, type ChildProcess } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';

const here = dirname(fileURLToPath(import.meta.url));
const repo = join(here, '..', '..');

function arg(name: string, dflt: number): number {
  const i = process.argv.indexOf(`--${name}`);
  if (i < 0) return dflt;
  const v = Number(process.argv[i + 1]);
  if (!Number.isInteger(v) || v <= 0) throw new Error(`--${name} needs a positive whole number`);
  return v;
}

const CONNECTIONS = arg('connections', 500);
const MESSAGES = arg('messages', 200);
const POSTERS = arg('posters', 4);
const TIMEOUT_MS = arg('timeout-ms', 120_000);

interface Stats {
  rss: number;
  heapUsed: number;
  heapTotal: number;
  delivered: number;
  connectedUsers: number;
  sessions: number;
}

async function startServer(): Promise<{ url: string; child: ChildProcess }> {
  const child = spawn(
    process.execPath,
    [
      ...(process.env.GATEWAY_LOAD_NODE_ARGS ?? '').split(' ').filter(Boolean),
      '--import',
      'tsx',
      'src/main.ts',
      '--port',
      '0',
      '--control',
      '--heartbeat-ms',
      '20000',
    ],
    {
      cwd: join(repo, 'testserver'),
      stdio: ['ignore', 'pipe', 'inherit'],
    },
  );
  const url = await new Promise<string>((resolve, reject) => {
    let out = '';
    child.stdout!.on('data', (d: Buffer) => {
      out += d.toString();
      const m = /VELKO_TESTSERVER_READY (\S+)/.exec(out);
      if (m) resolve(m[1]);
    });
    child.on('exit', (code) => reject(new Error(`server exited with ${code}`)));
  });
  return { url, child };
}

async function call<T>(url: string, method: string, path: string, body?: unknown, token?: string): Promise<T> {
  const headers: Record<string, string> = {};
  if (body !== undefined) headers['content-type'] = 'application/json';
  if (token) headers.authorization = `Bearer ${token}`;
  const res = await fetch(url + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await res.text();
  if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${text}`);
  return (text ? JSON.parse(text) : undefined) as T;
}

const mb = (n: number) => Math.round((n / 1048576) * 10) / 10;

async function main(): Promise<void> {
  const t0 = performance.now();
  const { url, child } = await startServer();
  const deadline = setTimeout(() => {
    process.stderr.write(`gateway-load: stopped after ${TIMEOUT_MS} ms\n`);
    child.kill('SIGKILL');
    process.exit(2);
  }, TIMEOUT_MS);
  const sockets: WebSocket[] = [];
  try {
    const baseline = await call<Stats>(url, 'GET', '/__control/stats');
    const demo = await call<{ accessToken: string }>(url, 'POST', '/api/v1/auth/login', {
      login: 'demo',
      password: 'velko-demo',
    });
    const me = await call<{ id: string; spaceIds: string[] }>(url, 'GET', '/__control/users/demo');
    const spaceId = me.spaceIds[0];
    const users = await call<{ id: string; accessToken: string }[]>(url, 'POST', '/__control/users/bulk', {
      prefix: 'load',
      count: CONNECTIONS,
      password: 'load-test',
      spaceIds: [spaceId],
    });

    // Connect and identify everyone.
    let created = 0;
    const tConnect = performance.now();
    await Promise.all(
      users.map(
        (u) =>
          new Promise<void>((resolve, reject) => {
            const ws = new WebSocket(url.replace(/^http/, 'ws') + '/gateway');
            sockets.push(ws);
            let ready = false;
            ws.on('message', (data) => {
              const text = data.toString();
              if (!ready) {
                const f = JSON.parse(text);
                if (f.op === 'hello') {
                  ws.send(
                    JSON.stringify({ op: 'identify', token: u.accessToken, client: { version: '0.19.2', platform: 'linux' } }),
                  );
                  const beat = setInterval(
                    () => ws.readyState === 1 && ws.send(JSON.stringify({ op: 'heartbeat', t: Date.now() })),
                    f.heartbeatIntervalMs,
                  );
                  beat.unref();
                  ws.on('close', () => clearInterval(beat));
                } else if (f.t === 'READY') {
                  ready = true;
                  resolve();
                }
                return;
              }
              if (text.includes('"t":"MESSAGE_CREATED"')) created++;
            });
            ws.on('error', reject);
          }),
      ),
    );
    const connectMs = performance.now() - tConnect;
    const connected = await call<Stats>(url, 'GET', '/__control/stats');

    // Fan-out: every message goes to all connections (and the poster's own, which is not held here).
    const ready = await new Promise<any>((resolve) => {
      const ws = new WebSocket(url.replace(/^http/, 'ws') + '/gateway');
      ws.on('message', (d) => {
        const f = JSON.parse(d.toString());
        if (f.op === 'hello') ws.send(JSON.stringify({ op: 'identify', token: demo.accessToken }));
        if (f.t === 'READY') {
          ws.close();
          resolve(f.d);
        }
      });
    });
    const general = ready.channels.find((c: any) => c.spaceId === spaceId && c.name === 'general');
    const expected = CONNECTIONS * MESSAGES;
    const deliveredBefore = connected.delivered;
    const tFan = performance.now();
    let next = 0;
    const latencies: number[] = [];
    await Promise.all(
      Array.from({ length: POSTERS }, async () => {
        while (next < MESSAGES) {
          const i = next++;
          const t = performance.now();
          await call(
            url,
            'POST',
            `/api/v1/channels/${general.id}/messages`,
            { content: `load message ${i} with **markdown** and <@${me.id}>`, nonce: `load-${i}` },
            demo.accessToken,
          );
          latencies.push(performance.now() - t);
        }
      }),
    );
    const postedMs = performance.now() - tFan;
    while (created < expected && performance.now() - tFan < TIMEOUT_MS / 2) await new Promise((r) => setTimeout(r, 5));
    const fanMs = performance.now() - tFan;
    const after = await call<Stats>(url, 'GET', '/__control/stats');
    latencies.sort((a, b) => a - b);

    const report = {
      connections: CONNECTIONS,
      messages: MESSAGES,
      posters: POSTERS,
      connectAndReadyMs: Math.round(connectMs),
      fanout: {
        expectedEvents: expected,
        receivedEvents: created,
        serverFramesSent: after.delivered - deliveredBefore,
        elapsedMs: Math.round(fanMs),
        eventsPerSecond: Math.round((created / fanMs) * 1000),
        messagesPerSecond: Math.round((MESSAGES / postedMs) * 1000),
        postLatencyMs: {
          p50: Math.round(latencies[Math.floor(latencies.length / 2)] * 10) / 10,
          p95: Math.round(latencies[Math.floor(latencies.length * 0.95)] * 10) / 10,
        },
      },
      serverMemoryMB: {
        baseline: { rss: mb(baseline.rss), heapUsed: mb(baseline.heapUsed) },
        connected: { rss: mb(connected.rss), heapUsed: mb(connected.heapUsed) },
        afterFanout: { rss: mb(after.rss), heapUsed: mb(after.heapUsed) },
        perConnectionKB: Math.round(((connected.heapUsed - baseline.heapUsed) / CONNECTIONS / 1024) * 10) / 10,
      },
      totalMs: Math.round(performance.now() - t0),
    };
    process.stdout.write(`${JSON.stringify(report, null, 2)}\n`);
    if (created < expected) process.exitCode = 1;
  } finally {
    clearTimeout(deadline);
    for (const ws of sockets) ws.terminate();
    child.kill('SIGTERM');
  }
}

main().catch((e) => {
  process.stderr.write(`gateway-load failed: ${(e as Error)?.stack ?? e}\n`);
  process.exit(1);
});
