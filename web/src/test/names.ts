// Expected texts of tests that name people: the page isolates each name it
// sets into a sentence or a list (first-strong isolate … pop isolate), so a
// direction override in one name cannot reorder what follows it.

/** `name` as the page sets it into a text: isolated. */
export const isolated = (name: string): string => `\u2068${name}\u2069`;

/** Names as the page lists them: each isolated, ", " between. */
export const isolatedList = (...names: string[]): string => names.map(isolated).join(', ');
