// One seeded generator (mulberry32) for everything that must replay the same
// numbers: the test server's seed world, the gateway client's tests and the
// dispatch benchmark's recorded streams. Plain TypeScript with no imports, so
// the page, the test server and the benchmarks can all import it.

/** Deterministic uniform [0, 1) numbers from a 32-bit seed. */
export function seededRandom(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
