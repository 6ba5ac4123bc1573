// The member list's sections, derived from the data store: the Space's
// hoisted roles (highest first), then the other online members, then the
// offline ones. Plain functions, so tests run them without React.
import type { AppState } from '../stores/appStore';
import { compareIds } from '../stores/ids';
import type { Id, Member, Role } from '../stores/records';
import { displayNameOf, presenceOf } from '../stores/selectors';
import { shownStatus } from '../ui/status';

export interface MemberSection {
  /** The hoisted role's id, or `online` / `offline`. */
  key: string;
  /** "<role name> — <n>", "Online — <n>", "Offline — <n>". */
  title: string;
  userIds: Id[];
  /** Offline rows are drawn dimmed. */
  dim: boolean;
}

/** The Space's roles shown as groups of their own, highest position first; never the everyone role. */
export function hoistedRoles(roles: Readonly<Record<Id, Role>>, spaceId: Id): Role[] {
  return Object.values(roles)
    .filter((r) => r.spaceId === spaceId && r.hoist && !r.isDefault)
    .sort((a, b) => b.position - a.position || compareIds(a.id, b.id));
}

const collator = new Intl.Collator();

/**
 * The Space's members in the list's order (lower-cased shown names in locale
 * order), or null while they are not loaded. It depends on names alone, not on
 * who is online: a presence change need not sort again.
 */
export function memberOrder(state: AppState, spaceId: Id): Member[] | null {
  const list = state.members[spaceId];
  if (!list?.loaded) return null;
  const people = Object.values(list.byUser).map((member) => ({
    member,
    name: displayNameOf(state.users[member.userId], member).toLowerCase(),
  }));
  // Equal names keep one order whatever order the records came in.
  people.sort((a, b) => collator.compare(a.name, b.name) || compareIds(a.member.userId, b.member.userId));
  return people.map((p) => p.member);
}

/** The sections of a Space's member list, or null while its members are not loaded. */
export function memberSections(
  state: AppState,
  spaceId: Id,
  order: readonly Member[] | null = memberOrder(state, spaceId),
): MemberSection[] | null {
  if (!order) return null;
  const hoisted = hoistedRoles(state.roles, spaceId);
  const byRole = new Map<Id, Id[]>(hoisted.map((r) => [r.id, []]));
  const online: Id[] = [];
  const offline: Id[] = [];
  for (const member of order) {
    // Invisible reads as offline, as everyone else sees it.
    if (shownStatus(presenceOf(state, member.userId)) === 'offline') {
      offline.push(member.userId);
      continue;
    }
    const held = hoisted.find((r) => member.roleIds.includes(r.id));
    if (held) byRole.get(held.id)!.push(member.userId);
    else online.push(member.userId);
  }

  const sections: MemberSection[] = [];
  for (const role of hoisted) {
    const ids = byRole.get(role.id)!;
    if (ids.length) sections.push({ key: role.id, title: `${role.name} — ${ids.length}`, userIds: ids, dim: false });
  }
  if (online.length) sections.push({ key: 'online', title: `Online — ${online.length}`, userIds: online, dim: false });
  if (offline.length) sections.push({ key: 'offline', title: `Offline — ${offline.length}`, userIds: offline, dim: true });
  return sections;
}

/**
 * `memberSections` of one Space as a store selector: the same answer while
 * the records it reads are the same, so the list redraws only on a change
 * that may move someone, and the members are sorted again only when a name
 * may have changed. The records written in place are read through their
 * versions (see appStore.ts).
 */
export function memberSectionsSelector(spaceId: Id): (state: AppState) => MemberSection[] | null {
  const sameAs = (a: readonly unknown[] | null, b: readonly unknown[]) => !!a && b.every((v, i) => Object.is(v, a[i]));
  let orderInputs: readonly unknown[] | null = null;
  let order: Member[] | null = null;
  let inputs: readonly unknown[] | null = null;
  let sections: MemberSection[] | null = null;
  return (state) => {
    const names = [state.members[spaceId], state.users, state.usersVersion];
    const next = [
      ...names,
      state.roles,
      state.presences,
      state.presenceVersion,
      state.me ? presenceOf(state, state.me.id) : null,
    ];
    if (sameAs(inputs, next)) return sections;
    if (!sameAs(orderInputs, names)) {
      orderInputs = names;
      order = memberOrder(state, spaceId);
    }
    inputs = next;
    sections = memberSections(state, spaceId, order);
    return sections;
  };
}
