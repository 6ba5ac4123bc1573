// Spaces, invites, members and channels.
import { apiRequest, publicRequest } from '../api/client';
import { appActions, appStore } from '../stores/appStore';
import type {
  Channel,
  ChannelType,
  Id,
  Invite,
  InvitePreview,
  Member,
  Presence,
  Space,
  SpaceBundle,
  SpaceIconSpec,
  User,
} from '../stores/records';
import { firstTextChannel } from '../stores/selectors';
import { toastFailure } from './helpers';
import { requireFeature } from '../features/registry';

function addBundleAndOpen(bundle: SpaceBundle): Space {
  appActions.addSpace(bundle.space, bundle.channels ?? [], bundle.roles ?? [], bundle.member ?? null, bundle.users ?? []);
  requireFeature('navigation').openChannel(bundle.space.id, firstTextChannel(appStore.getState(), bundle.space.id));
  return bundle.space;
}

export async function createSpace(
  name: string,
  icon?: SpaceIconSpec | null,
  template?: 'empty' | 'friends' | 'gaming',
): Promise<Space> {
  return addBundleAndOpen(await apiRequest<SpaceBundle>('POST', '/spaces', { name, icon, template }));
}

export function previewInvite(code: string): Promise<InvitePreview> {
  return publicRequest<InvitePreview>('GET', `/invites/${encodeURIComponent(code)}`);
}

export async function joinInvite(code: string): Promise<Space> {
  return addBundleAndOpen(await apiRequest<SpaceBundle>('POST', `/invites/${encodeURIComponent(code)}`));
}

export function createInvite(spaceId: Id, maxAgeSeconds: number | null, maxUses: number | null): Promise<Invite> {
  return apiRequest<Invite>('POST', `/spaces/${spaceId}/invites`, { maxAgeSeconds, maxUses });
}

/** The store follows the server's events; nothing changes locally. */
export async function leaveSpace(spaceId: Id): Promise<void> {
  await apiRequest('DELETE', `/spaces/${spaceId}/members/@me`);
}

/** Removes someone else from a Space; the store follows the server's MEMBER_LEFT. */
export async function kickMember(spaceId: Id, userId: Id): Promise<void> {
  // Encoded: a member id from the wire must not name another path.
  await apiRequest('DELETE', `/spaces/${encodeURIComponent(spaceId)}/members/${encodeURIComponent(userId)}`);
}

export async function deleteSpace(spaceId: Id): Promise<void> {
  await apiRequest('DELETE', `/spaces/${spaceId}`);
}

export function updateSpace(
  spaceId: Id,
  changes: Partial<Pick<Space, 'name' | 'description' | 'icon' | 'color'>>,
): Promise<Space> {
  return apiRequest<Space>('PATCH', `/spaces/${spaceId}`, changes);
}

function sameOrder(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((id, i) => id === b[i]);
}

/**
 * Sidebar order, shown at once. On failure the earlier order returns, but
 * only if nobody reordered since, and only over the Spaces that still exist
 * (Spaces joined meanwhile stay at the end).
 */
export async function reorderSpaces(ids: readonly Id[]): Promise<void> {
  const previous = appStore.getState().spaceOrder;
  const wanted = [...ids];
  appActions.setSpaceOrder(wanted);
  try {
    await apiRequest('PUT', '/users/@me/spaces/order', { order: wanted });
  } catch (error) {
    const current = appStore.getState().spaceOrder;
    const untouched = sameOrder(
      current.filter((id) => wanted.includes(id)),
      wanted.filter((id) => current.includes(id)),
    );
    if (untouched) {
      appActions.setSpaceOrder([
        ...previous.filter((id) => current.includes(id)),
        ...current.filter((id) => !previous.includes(id)),
      ]);
    }
    toastFailure(error);
  }
}

const memberLoads = new Map<Id, Promise<void>>();

/** One load per Space at a time; nothing when the list is already here. */
export function loadMembers(spaceId: Id): Promise<void> {
  if (appStore.getState().members[spaceId]?.loaded) return Promise.resolve();
  const pending = memberLoads.get(spaceId);
  if (pending) return pending;
  const load = (async () => {
    try {
      const answer = await apiRequest<{ users: User[]; presences: Presence[]; members: Member[] }>(
        'GET',
        `/spaces/${spaceId}/members`,
      );
      const { me: signedIn, spaces } = appStore.getState();
      // Left the Space, or signed out, while the list was on its way: a list
      // kept now would outlive its Space and pass for loaded after a re-join.
      if (!spaces[spaceId]) return;
      const me = signedIn?.id;
      appActions.upsertUsers(answer.users ?? []);
      appActions.upsertPresences((answer.presences ?? []).filter((p) => p.userId !== me));
      appActions.setMembers(spaceId, answer.members ?? []);
    } catch (error) {
      toastFailure(error, "Couldn't load members");
    } finally {
      memberLoads.delete(spaceId);
    }
  })();
  memberLoads.set(spaceId, load);
  return load;
}

export async function createChannel(
  spaceId: Id,
  body: { name: string; type: Exclude<ChannelType, 'dm' | 'group_dm'>; parentId?: Id | null; topic?: string },
): Promise<Channel> {
  const channel = await apiRequest<Channel>('POST', `/spaces/${spaceId}/channels`, body);
  appActions.upsertChannel(channel);
  if (channel.type === 'text') requireFeature('navigation').openChannel(spaceId, channel.id);
  return channel;
}

export async function updateChannel(channelId: Id, changes: { name?: string; topic?: string | null }): Promise<Channel> {
  const channel = await apiRequest<Channel>('PATCH', `/channels/${channelId}`, changes);
  appActions.upsertChannel(channel);
  return channel;
}

export async function deleteChannel(channelId: Id): Promise<void> {
  await apiRequest('DELETE', `/channels/${channelId}`);
}

export interface ChannelPosition {
  id: Id;
  position: number;
  parentId: Id | null;
}

/**
 * Channel order, shown at once. On failure only the listed channels go back,
 * only where they still exist and still carry the position this call gave
 * them: renames, deletions and reorders that arrived meanwhile are kept.
 */
export async function reorderChannels(spaceId: Id, positions: readonly ChannelPosition[]): Promise<void> {
  const before = new Map<Id, { position: number; parentId: Id | null }>();
  const channels = appStore.getState().channels;
  for (const p of positions) {
    const channel = channels[p.id];
    if (channel) before.set(p.id, { position: channel.position, parentId: channel.parentId ?? null });
  }
  appActions.setChannelPositions(positions);
  try {
    await apiRequest('PUT', `/spaces/${spaceId}/channels/order`, { positions });
  } catch (error) {
    const now = appStore.getState().channels;
    const restore: ChannelPosition[] = [];
    for (const p of positions) {
      const old = before.get(p.id);
      const channel = now[p.id];
      if (!old || !channel) continue;
      if (channel.position !== p.position || (channel.parentId ?? null) !== p.parentId) continue;
      restore.push({ id: p.id, ...old });
    }
    appActions.setChannelPositions(restore);
    toastFailure(error);
  }
}
