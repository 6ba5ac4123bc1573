// My account and profile.
import { apiRequest, uploadFile, type Upload } from '../api/client';
import { unreadableAnswer } from '../api/errors';
import { isUserFields, isUserRecord } from '../stores/recordShapes';
import type { User } from '../stores/records';
import { appActions } from '../stores/appStore';
import { mergeMe } from './helpers';

export type ProfileImageKind = 'avatar' | 'banner' | 'background';

/** A crop of the uploaded image, each value a fraction of its size. */
export interface CropRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export async function requestEmailChange(email: string, password: string): Promise<void> {
  await apiRequest('POST', '/users/@me/email', { email, password });
}

/**
 * My account as a call answered it replaces the one held. An answer that is no
 * user record fails the call instead: every screen draws my name, and one of
 * the wrong type would take the whole page down.
 */
async function replaceMeWith(answer: Promise<unknown>): Promise<User> {
  const user = await answer;
  if (!isUserRecord(user)) throw unreadableAnswer();
  appActions.replaceMe(user as User);
  return user as User;
}

/**
 * Fields of my account as an image call answered them, merged into it. An
 * answer that is no set of user fields fails the call and changes nothing:
 * an address of the wrong type would be drawn wherever my avatar shows.
 */
function mergeMeFrom(answer: unknown): Partial<User> {
  if (!isUserFields(answer)) throw unreadableAnswer();
  mergeMe(answer as Partial<User>);
  return answer as Partial<User>;
}

export function confirmEmailChange(code: string): Promise<User> {
  return replaceMeWith(apiRequest('POST', '/users/@me/email/confirm', { code }));
}

export function updateProfile(changes: Record<string, unknown>): Promise<User> {
  return replaceMeWith(apiRequest('PATCH', '/users/@me', changes));
}

function cropQuery(crop: CropRect | null | undefined): string {
  if (!crop) return '';
  const q = (['x', 'y', 'w', 'h'] as const).map((k) => `${k}=${crop[k].toFixed(4)}`).join('&');
  return `?${q}`;
}

export function uploadProfileImage(
  kind: ProfileImageKind,
  file: Blob,
  crop?: CropRect | null,
  onProgress?: (fraction: number) => void,
): Upload<Partial<User>> {
  const name = file instanceof File && file.name ? file.name : kind;
  const upload = uploadFile<unknown>(`/users/@me/${kind}${cropQuery(crop)}`, file, name, onProgress, 'PUT');
  return { promise: upload.promise.then(mergeMeFrom), abort: upload.abort };
}

export async function setProfileImageUrl(kind: ProfileImageKind, url: string, crop?: CropRect | null): Promise<Partial<User>> {
  return mergeMeFrom(await apiRequest<unknown>('POST', `/users/@me/${kind}/url`, crop ? { url, crop } : { url }));
}

export async function removeProfileImage(kind: ProfileImageKind): Promise<Partial<User>> {
  return mergeMeFrom(await apiRequest<unknown>('DELETE', `/users/@me/${kind}`));
}

export async function setAvatar(file: Blob | null): Promise<void> {
  if (file) await uploadProfileImage('avatar', file).promise;
  else await removeProfileImage('avatar');
}

export async function changePassword(currentPassword: string, newPassword: string): Promise<void> {
  await apiRequest('POST', '/users/@me/password', { currentPassword, newPassword });
}
