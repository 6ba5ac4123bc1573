// First-run set-up rules without React: start values, validation and the
// preview's banner colours.
import { mix, parseHex, rgbCss } from '../ui/color';
import { passwordMin } from './signInLogic';

export const setupColours: readonly string[] = [
  '#FF8A4C',
  '#E06A9A',
  '#C77DDB',
  '#8A94F0',
  '#5B8DEF',
  '#4FB3C9',
  '#3FB68B',
  '#6BBF59',
  '#E0B34A',
  '#E0735A',
];

/** Generated names ("Player 4821") are not offered as the user's choice. */
export function initialDisplayName(displayName: string | undefined | null): string {
  if (!displayName || displayName.startsWith('Player ')) return '';
  return displayName;
}

/** White space cannot be typed into the username. */
export function usernameInput(text: string): string {
  return text.replace(/\s+/g, '');
}

export function normalizedUsername(text: string): string {
  return text.trim().toLowerCase();
}

const USERNAME = /^[a-z0-9_.]{2,32}$/;

export interface SetupForm {
  displayName: string;
  username: string;
  current: string;
  next: string;
  confirm: string;
  passwordDone: boolean;
  /** The password typed at sign-in, when it is still remembered. */
  remembered: string | null;
}

export const setupTexts = {
  pickName: 'Pick a name',
  username: '2–32 letters, numbers, _ or .',
  required: 'Required',
  password: 'At least 8 characters',
  mismatch: "Doesn't match",
} as const;

export function validateSetup(f: SetupForm): Record<string, string> {
  const errors: Record<string, string> = {};
  if (f.displayName.trim() === '') errors.displayName = setupTexts.pickName;
  const username = normalizedUsername(f.username);
  if (!USERNAME.test(username) || username.includes('..')) errors.username = setupTexts.username;
  if (!f.passwordDone) {
    if (f.remembered === null && f.current === '') errors.currentPassword = setupTexts.required;
    if (f.next.length < passwordMin) errors.newPassword = setupTexts.password;
    else if (f.next !== f.confirm) errors.confirm = setupTexts.mismatch;
  }
  return errors;
}

/** The preview banner: the colour, fading to it mixed 40 % into the frame background. */
export function bannerGradient(colour: string, frameBackground: string): string {
  const c = parseHex(colour) ?? parseHex(setupColours[0])!;
  const bg = parseHex(frameBackground) ?? parseHex('#0b0c0f')!;
  return `linear-gradient(135deg, ${rgbCss(c)}, ${rgbCss(mix(c, bg, 0.4))})`;
}
