import { describe, expect, it } from 'vitest';
import { isStatusRoute, keepsNativeMenu, screenFor } from './screen';

describe('screen choice', () => {
  it.each([
    ['booting', 'splash'],
    ['signedOut', 'signIn'],
    ['signedIn', 'frame'],
  ] as const)('%s shows %s', (phase, screen) => {
    expect(screenFor(phase)).toBe(screen);
  });

  it.each([
    ['/status', false, true],
    ['/status/', false, true],
    ['/status//', false, false],
    ['/statusx', false, false],
    ['/', false, false],
    ['/index.html', false, false],
    ['/status', true, false], // inside the shell the path is the application
  ])('path %s (shell: %s) is the status page: %s', (path, native, expected) => {
    expect(isStatusRoute(path, native)).toBe(expected);
  });
});

describe('context menu rule', () => {
  it('keeps the native menu only inside text entry', () => {
    document.body.innerHTML = `
      <p id="plain">text</p><img id="img" alt="">
      <input id="input"><textarea id="area"></textarea>
      <div contenteditable="true"><span id="inEditable">x</span></div>
      <div contenteditable="false"><span id="notEditable">x</span></div>`;
    const el = (id: string) => document.getElementById(id);
    expect(keepsNativeMenu(el('plain'))).toBe(false);
    expect(keepsNativeMenu(el('plain')!.firstChild)).toBe(false);
    expect(keepsNativeMenu(el('img'))).toBe(false);
    expect(keepsNativeMenu(document.body)).toBe(false);
    expect(keepsNativeMenu(el('input'))).toBe(true);
    expect(keepsNativeMenu(el('area'))).toBe(true);
    expect(keepsNativeMenu(el('inEditable'))).toBe(true);
    expect(keepsNativeMenu(el('inEditable')!.firstChild)).toBe(true);
    expect(keepsNativeMenu(el('notEditable'))).toBe(false);
  });
});
