// Builds the pages the browser suites load, side by side, into
// $VELKO_PAGE_CACHE (set by run.sh), so the suites find them built: every
// page, or those named as arguments (keys of PAGES, e.g. `frame`).
import { PAGES, buildPage } from './harness.ts';

const names = process.argv.slice(2);
const unknown = names.filter((n) => !Object.hasOwn(PAGES, n));
if (unknown.length) {
  console.error(`no such page: ${unknown.join(', ')} (pages: ${Object.keys(PAGES).join(', ')})`);
  process.exit(2);
}
const specs = names.length ? names.map((n) => PAGES[n as keyof typeof PAGES]) : Object.values(PAGES);
const results = await Promise.allSettled(specs.map((spec) => buildPage(spec)));
const failed = results.filter((r): r is PromiseRejectedResult => r.status === 'rejected');
for (const f of failed) console.error(String(f.reason?.message ?? f.reason));
process.exit(failed.length ? 1 : 0);
