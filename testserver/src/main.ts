import { defaultOptions, type ServerOptions } from './app.js';

const USAGE = `Usage: tsx src/main.ts [options]
  --port <n>            port to listen on; 0 picks a free one (default 0)
  --host 127.0.0.1      loopback address to listen on (only loopback is allowed)
  --control             enable the /__control/ test API
  --seed demo|empty|video-world
                        the demo world, nothing, or the small world of the camera and call tests (default demo)
  --seed-scale <n>      add a channel "benchmark" with n messages (demo seed)
  --seed-e2e <n>        add n sealed messages to demo and mira's encrypted conversation
  --access-ttl <s>      access-token lifetime in seconds (default 900)
  --heartbeat-ms <ms>   gateway heartbeat interval (default 41250)
  --ring-timeout-ms <ms> how long a direct call rings (default 30000)
  --print-mail          print e-mailed codes to stderr (local trials)
  --models <dir>        folder with the voice isolation files (default: small test fixtures)
  --verbose             print one line per request to stderr`;

function fail(msg: string): never {
  process.stderr.write(`${msg}\n${USAGE}\n`);
  process.exit(2);
}

function intArg(name: string, v: string | undefined, min: number, max: number): number {
  if (v === undefined || !/^\d+$/.test(v) || Number(v) < min || Number(v) > max)
    fail(`${name} needs a whole number from ${min} to ${max}`);
  return Number(v);
}

export function parseArgs(argv: string[]): Partial<ServerOptions> {
  const o: Partial<ServerOptions> = {};
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const next = () => argv[++i];
    switch (a) {
      case '--port':
        o.port = intArg(a, next(), 0, 65535);
        break;
      case '--host': {
        const h = next();
        if (h !== '127.0.0.1' && h !== 'localhost')
          fail(`Refusing --host ${h ?? ''}: this test server listens on 127.0.0.1 only`);
        o.host = '127.0.0.1';
        break;
      }
      case '--control':
        o.control = true;
        break;
      case '--seed': {
        const s = next();
        if (s !== 'demo' && s !== 'empty' && s !== 'video-world') fail('--seed is demo, empty or video-world');
        o.seed = s;
        break;
      }
      case '--seed-scale':
        o.seedScale = intArg(a, next(), 0, 5_000_000);
        break;
      case '--seed-e2e':
        o.seedE2e = intArg(a, next(), 0, 1_000_000);
        break;
      case '--access-ttl':
        o.accessTtlSeconds = intArg(a, next(), 1, 30 * 86_400);
        break;
      case '--heartbeat-ms':
        o.heartbeatIntervalMs = intArg(a, next(), 100, 600_000);
        break;
      case '--ring-timeout-ms':
        o.ringTimeoutMs = intArg(a, next(), 100, 600_000);
        break;
      case '--print-mail':
        o.printMail = true;
        break;
      case '--models': {
        const dir = next();
        if (!dir) fail('--models needs a folder');
        o.models = dir;
        break;
      }
      case '--verbose':
        o.quiet = false;
        break;
      case '--help':
      case '-h':
        process.stdout.write(`${USAGE}\n`);
        process.exit(0);
        break;
      default:
        fail(`Unknown option ${a}`);
    }
  }
  return o;
}

async function main(): Promise<void> {
  const opts = { ...defaultOptions, ...parseArgs(process.argv.slice(2)) };
  // Loaded after the arguments are checked: the media stack takes a moment to load, and a bad
  // argument should be refused at once.
  const { startServer } = await import('./server.js');
  const server = await startServer(opts);
  process.stdout.write(`VELKO_TESTSERVER_READY ${server.url}\n`);
  const stop = () => {
    void server.close().then(() => process.exit(0));
  };
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}

main().catch((e) => {
  process.stderr.write(`[testserver] failed to start: ${(e as Error)?.stack ?? e}\n`);
  process.exit(1);
});
