// Notification latency in the real shell: from the chat server's answer to a
// POST until the Notify call reaches a fake notification server, against the
// same message's MESSAGE_CREATED on a raw gateway socket of the same account
// (the reference: what the network and the server take). The shell is signed
// in with its window in the tray; messages come from 20 accounts in turn, so
// the first message of each sender also pays for drawing its picture.
//
//   npx tsx bench/notify/latency.ts [--messages N]
import WebSocket from 'ws';
import { World } from '../../tests/lib/world.ts';
import { Shell, shellBinary, shellBuilt } from '../../tests/lib/shell.ts';
import { NotifyServer } from '../../tests/lib/notify.ts';
import { waitUntil } from '../../tests/lib/cdp.ts';
import { asRemoteServer, startTestServer } from '../../tests/lib/testserver.ts';
import { startSignedIn } from '../../tests/shell/start-page.ts';

const SENDERS = 20;
const OVERHEAD_GOAL_MS = 30;
const FIRST_PICTURE_GOAL_MS = 80;

const i = process.argv.indexOf('--messages');
const MESSAGES = i >= 0 ? Math.max(SENDERS, Number(process.argv[i + 1]) || 200) : 200;

if (!shellBuilt()) {
  console.error(`the shell is not built (${shellBinary()})`);
  process.exit(2);
}

const pct = (xs: number[], p: number) =>
  [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((p / 100) * xs.length))];
const ms = (n: number) => `${n.toFixed(1)} ms`;
/** The monotonic clock the notification server stamps each Notify with (CLOCK_MONOTONIC). */
const monotonicMs = () => Number(process.hrtime.bigint()) / 1e6;

const server = await startTestServer();
const world = await World.create({ keyring: true, trayWatcher: true, label: 'notify-latency' });
let shell: Shell | undefined;
try {
  const password = 'pw-reader-secret';
  const reader = await server.control<{ id: string }>('POST', '/users', { username: 'reader', password });
  const senders: { token: string; dmId: string }[] = [];
  for (let s = 0; s < SENDERS; s++) {
    const u = await server.user(`sender${s}`);
    const dm = await server.rest<{ id: string }>('POST', '/dms', { recipientIds: [reader.id] }, u.token);
    senders.push({ token: u.token, dmId: dm.id });
  }

  const notes = await NotifyServer.start(world.env, ['actions', 'inline-reply', 'body']);
  world.adopt(notes.proc);
  const notifiedAt: number[] = [];
  notes.proc.onLine((line, stream) => {
    if (stream === 'stdout' && line.includes('"event": "notify"')) notifiedAt.push((JSON.parse(line) as { at: number }).at);
  });

  ({ shell } = await startSignedIn(world, asRemoteServer(server), 'reader', password));
  await shell.fire('window:close');
  await waitUntil(async () => (await shell!.visibleWindows()).length === 0, { timeoutMs: 10_000, what: 'the window hidden' });
  // Leaving the front, the page sets up its picture canvas and audio (about a
  // second under load) for the notifications to come; a first message within
  // that second would wait for it, as no user's does.
  await new Promise((r) => setTimeout(r, 2000));

  // The reference: a raw gateway socket of the same account.
  const { accessToken } = await server.rest<{ accessToken: string }>('POST', '/auth/login', { login: 'reader', password });
  const createdAt = new Map<string, number>();
  const ws = new WebSocket(server.url.replace(/^http/, 'ws') + '/gateway');
  await new Promise<void>((resolve) => {
    ws.on('message', (d) => {
      const f = JSON.parse(d.toString());
      if (f.op === 'hello') ws.send(JSON.stringify({ op: 'identify', token: accessToken }));
      if (f.t === 'READY') resolve();
      if (f.t === 'MESSAGE_CREATED') createdAt.set(f.d.id, monotonicMs());
    });
  });

  const gateway: number[] = [];
  const notify: number[] = [];
  const overhead: number[] = [];
  const firstOverhead: number[] = [];
  for (let m = 0; m < MESSAGES; m++) {
    const sender = senders[m % SENDERS];
    const seen = notifiedAt.length;
    const posted = await server.rest<{ id: string }>(
      'POST',
      `/channels/${sender.dmId}/messages`,
      { content: `message ${m}` },
      sender.token,
    );
    const answered = monotonicMs();
    await waitUntil(() => notifiedAt.length > seen && createdAt.has(posted.id), {
      timeoutMs: 15_000,
      what: `message ${m} at the notification server and the raw socket`,
    });
    const toGateway = createdAt.get(posted.id)! - answered;
    const toNotify = notifiedAt[seen] - answered;
    gateway.push(toGateway);
    notify.push(toNotify);
    (m < SENDERS ? firstOverhead : overhead).push(toNotify - toGateway);
  }
  ws.close();

  console.log(`notification latency, real shell: ${MESSAGES} messages from ${SENDERS} senders, window in the tray`);
  console.log(
    `POST answer → MESSAGE_CREATED on a raw socket (reference): p50 ${ms(pct(gateway, 50))}, p95 ${ms(pct(gateway, 95))}`,
  );
  console.log(`POST answer → Notify at the notification server: p50 ${ms(pct(notify, 50))}, p95 ${ms(pct(notify, 95))}`);
  const p95 = pct(overhead, 95);
  const firstP95 = pct(firstOverhead, 95);
  console.log(
    `overhead over the reference, later messages: p50 ${ms(pct(overhead, 50))}, p95 ${ms(p95)} (goal ≤ ${OVERHEAD_GOAL_MS} ms): ${p95 <= OVERHEAD_GOAL_MS ? 'met' : 'MISSED'}`,
  );
  console.log(
    `overhead, each sender's first message (picture drawn): p50 ${ms(pct(firstOverhead, 50))}, p95 ${ms(firstP95)} (goal ≤ ${FIRST_PICTURE_GOAL_MS} ms): ${firstP95 <= FIRST_PICTURE_GOAL_MS ? 'met' : 'MISSED'}`,
  );
} finally {
  await shell?.stop();
  await world.dispose();
  await server.stop();
}
