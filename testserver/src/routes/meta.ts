import type { Ctx } from '../app.js';
import type { Router } from '../http.js';

export const SERVER_VERSION = '0.19.2-test';

function meta(ctx: Ctx) {
  return {
    name: 'Velko Test Server',
    registrationOpen: true,
    mail: true,
    gifs: false,
    ...ctx.app.control.meta,
  };
}

/** The status report: a steady, fully working history, unless the control API says otherwise. */
function status(ctx: Ctx) {
  const { app } = ctx;
  const today = new Date(app.clock.now());
  today.setUTCHours(0, 0, 0, 0);
  const days = [];
  for (let i = 89; i >= 0; i--) {
    const d = new Date(today.getTime() - i * 86_400_000);
    const started = d.getTime() + 86_400_000 > app.startedAt;
    days.push({ date: d.toISOString().slice(0, 10), uptime: started ? 1 : null, downMinutes: 0, voiceMinutes: 0 });
  }
  const healthy = app.control.healthOk;
  return {
    status: healthy ? 'up' : 'degraded',
    version: SERVER_VERSION,
    startedAt: new Date(app.startedAt).toISOString(),
    components: [
      { id: 'api', name: 'API', ok: healthy },
      { id: 'realtime', name: 'Realtime gateway', detail: `${app.hub.connectedUserIds().length} online`, ok: true },
      { id: 'database', name: 'Database', detail: 'In memory', ok: true },
      { id: 'voice', name: 'Voice & streaming', detail: 'Not offered by this server', ok: true },
    ],
    uptime: 1,
    days,
    incidents: [],
    ...app.control.status,
  };
}

export function registerMeta(r: Router): void {
  r.get('/meta', meta, { public: true });
  r.get('/status', status, { public: true });
}
