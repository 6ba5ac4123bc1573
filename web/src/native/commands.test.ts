import { describe, expect, expectTypeOf, it } from 'vitest';
import type { AppInfo, CommandAnswer, CommandArgs } from './commands';
import type { invokeCommand } from './index';

// Calls the command table must refuse. Each one fails to type-check; the
// page's type check (`tsc`, run by the page build) also fails on an
// expect-error directive whose line compiles, so a table or an
// `invokeCommand` that stopped catching one of these breaks the build. The
// calls are never made.
function misuses(invoke: typeof invokeCommand): void {
  // @ts-expect-error a misspelled command name
  void invoke('secure_gte', { key: 'e2e:x' });
  // @ts-expect-error a name in the wrong case
  void invoke('App_info');
  // @ts-expect-error a framework command without its group
  void invoke('minimize');
  // @ts-expect-error a misspelled argument name
  void invoke('set_close_to_tray', { enable: false });
  // @ts-expect-error an argument of the wrong type
  void invoke('set_close_to_tray', { enabled: 'no' });
  // @ts-expect-error a missing argument object
  void invoke('secure_get');
  // @ts-expect-error a missing argument
  void invoke('secure_set', { key: 'e2e:x' });
  // @ts-expect-error an argument the command does not take
  void invoke('opener:open_url', { url: 'https://example.org', target: '_blank' });
  // @ts-expect-error arguments for a command that takes none
  void invoke('window:minimize', { now: true });
}

function uses(invoke: typeof invokeCommand): void {
  void invoke('app_info');
  void invoke('secure_set', { key: 'e2e:x', value: 'v' });
  void invoke('event:emit', { event: 'qn:ping' });
  void invoke('event:emit', { event: 'qn:ping', payload: { a: 1 } });
}

describe('the shell command table', () => {
  it('types every call: misspelled names and arguments do not compile', () => {
    expect(misuses).toBeTypeOf('function');
    expect(uses).toBeTypeOf('function');
  });

  it('gives each command its answer type', () => {
    expectTypeOf<CommandAnswer<'app_info'>>().toEqualTypeOf<AppInfo>();
    expectTypeOf<CommandAnswer<'secure_get'>>().toEqualTypeOf<string | null>();
    expectTypeOf<CommandAnswer<'idle_seconds'>>().toEqualTypeOf<number>();
    expectTypeOf<CommandAnswer<'window:is_maximized'>>().toEqualTypeOf<boolean>();
    expectTypeOf<CommandArgs<'window:set_fullscreen'>>().toEqualTypeOf<{ value: boolean }>();
    expectTypeOf<ReturnType<typeof invokeCommand<'secure_get'>>>().toEqualTypeOf<Promise<string | null>>();
  });
});
