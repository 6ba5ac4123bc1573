/** The engine's trace categories the start-up benchmarks record: tasks, script, the page's lifecycle and its frames, marks, loading. */
export const TRACE_CATEGORIES =
  'toplevel,v8,devtools.timeline,disabled-by-default-devtools.timeline.frame,blink.user_timing,loading';
