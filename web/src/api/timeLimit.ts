// Bounding how long the page waits on the network or on the shell.

/**
 * `work`'s outcome, or what `onLimit` returns (or throws) once `ms` have
 * passed without `work` settling. The timer never outlives the race; `work`
 * itself is not cancelled (`onLimit` may do that).
 */
export function withTimeLimit<T, L = never>(work: Promise<T>, ms: number, onLimit: () => L): Promise<T | L> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<L>((resolve, reject) => {
    timer = setTimeout(() => {
      try {
        resolve(onLimit());
      } catch (error) {
        reject(error);
      }
    }, ms);
  });
  return Promise.race([work, limit]).finally(() => clearTimeout(timer));
}
