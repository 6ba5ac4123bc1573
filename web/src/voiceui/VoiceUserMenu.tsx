// The voice user menu: per-user volume and local mute, the profile, and the
// moderator's server mute, deafen, move and disconnect.
import type { ReactNode } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { layoutActions } from '../navigation';
import { Popover } from '../overlays';
import { channelPermissionsFor, hasPermission } from '../perm';
import { Permissions } from '../perm/bits';
import { appStore } from '../stores';
import type { Channel, Id } from '../stores/records';
import { joinClasses } from '../ui';
import { voiceFeature } from '../voice/feature';
import { voiceSettingsActions, voiceSettingsStore } from '../voice/voiceSettings';
import { voiceStateStore } from '../voice/voiceStateStore';
import { useMyId, useVoiceName } from './hooks';
import { snapUserVolume } from './logic';
import { moveVoiceUser, type VoiceStateChange } from './moveVoiceUser';
import { VoiceAvatar } from './VoiceBits';
import { voiceUserMenu, voiceUserMenuStore } from './voiceUserMenuStore';
import css from './voiceui.module.css';

export function VoiceUserMenu() {
  const open = voiceUserMenuStore((s) => s.open);
  if (!open) return null;
  return (
    <Popover anchor={open.anchor} side="right" align="start" onClose={voiceUserMenu.close} key={open.userId}>
      <MenuBody userId={open.userId} />
    </Popover>
  );
}

function Item({
  onSelect,
  danger,
  title,
  children,
}: {
  onSelect: () => void;
  danger?: boolean;
  title?: string;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      role="menuitem"
      title={title}
      className={joinClasses(css.menuItem, danger && css.menuDanger)}
      onClick={() => {
        voiceUserMenu.close();
        onSelect();
      }}
    >
      {children}
    </button>
  );
}

function MenuBody({ userId }: { userId: Id }) {
  const me = useMyId();
  const self = userId === me;
  const state = voiceStateStore((s) => s.states[userId]);
  const name = useVoiceName(userId, state?.channelId);
  const volume = voiceSettingsStore((s) => s.userVolumes[userId] ?? 1);
  const localMute = voiceSettingsStore((s) => !!s.localMutes[userId]);
  const channel = appStore((s) => (state ? s.channels[state.channelId] : undefined));
  const perms = appStore((s) => (state ? channelPermissionsFor(s, state.channelId) : 0n));
  const voiceChannels = appStore(
    useShallow((s) =>
      channel?.spaceId
        ? Object.values(s.channels)
            .filter((c): c is Channel => c.spaceId === channel.spaceId && c.type === 'voice' && c.id !== channel.id)
            .sort((a, b) => a.position - b.position || (a.id < b.id ? -1 : 1))
        : [],
    ),
  );
  const spaceId = channel?.spaceId ?? null;
  const canMute = !!spaceId && hasPermission(perms, Permissions.MUTE_MEMBERS);
  const canDeafen = !!spaceId && hasPermission(perms, Permissions.DEAFEN_MEMBERS);
  const canMove = !!spaceId && (self || hasPermission(perms, Permissions.MOVE_MEMBERS));
  const change = (c: VoiceStateChange) => spaceId && void moveVoiceUser(spaceId, userId, c);
  const percent = Math.round(volume * 100);
  return (
    <div className={css.menu} role="menu" aria-label={name}>
      <div className={css.menuHead}>
        <VoiceAvatar userId={userId} size={28} ring={false} />
        <span>{name}</span>
      </div>
      {!self ? (
        <>
          <div className={css.volumeRow}>
            <span className={joinClasses(percent > 100 && css.boosted)}>User volume · {percent}%</span>
            {percent !== 100 ? (
              <button type="button" className={css.linkButton} onClick={() => voiceSettingsActions.setUserVolume(userId, 1)}>
                reset
              </button>
            ) : null}
          </div>
          <input
            type="range"
            aria-label="User volume"
            min={0}
            max={2}
            step={0.01}
            value={volume}
            onChange={(e) => voiceSettingsActions.setUserVolume(userId, snapUserVolume(Number(e.target.value)))}
          />
          <Item onSelect={() => voiceSettingsActions.toggleLocalMute(userId)}>{localMute ? 'Unmute for me' : 'Mute for me'}</Item>
        </>
      ) : null}
      <Item onSelect={() => layoutActions.setModal({ kind: 'profile', userId })}>Profile</Item>
      {state && (canMute || canDeafen || canMove) ? <hr className={css.menuSeparator} /> : null}
      {state && canMute ? (
        <Item onSelect={() => change({ serverMute: !state.serverMute })}>
          {state.serverMute ? 'Remove server mute' : 'Server mute'}
        </Item>
      ) : null}
      {state && canDeafen ? (
        <Item onSelect={() => change({ serverDeaf: !state.serverDeaf })}>
          {state.serverDeaf ? 'Remove server deafen' : 'Server deafen'}
        </Item>
      ) : null}
      {state && canMove ? (
        <>
          {voiceChannels.map((c) => (
            <Item key={c.id} onSelect={() => change({ channelId: c.id })}>
              Move to {c.name}
            </Item>
          ))}
          <Item danger onSelect={() => (self ? void voiceFeature.leave?.() : change({ channelId: null }))}>
            Disconnect
          </Item>
        </>
      ) : null}
    </div>
  );
}
