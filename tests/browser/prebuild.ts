// Builds every page the browser suites load, side by side, into
// $VELKO_PAGE_CACHE (set by run.sh), so the suites find them built.
import { PAGES, buildPage } from './harness.ts';

const results = await Promise.allSettled(Object.values(PAGES).map((spec) => buildPage(spec)));
const failed = results.filter((r): r is PromiseRejectedResult => r.status === 'rejected');
for (const f of failed) console.error(String(f.reason?.message ?? f.reason));
process.exit(failed.length ? 1 : 0);
