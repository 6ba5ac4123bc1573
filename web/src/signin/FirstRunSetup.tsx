import { useRef, useState, type FormEvent } from 'react';
import { Check, Sparkles } from 'lucide-react';
import { changePassword, setAvatar, updateProfile } from '../actions';
import { ApiError, apiErrorText } from '../api';
import { toast } from '../overlays';
import { confirmLogOut } from '../frame/confirmations';
import { peekRememberedPassword, takeRememberedPassword } from '../session';
import { accents, isAccentChosen } from '../settings/appearance';
import { settingsStore } from '../settings/settingsStore';
import { appStore } from '../stores';
import { TitleBar } from '../titlebar/TitleBar';
import { Avatar, Button, Field, FieldRow, Input, radioGroupKeyDown, radioTabIndex } from '../ui';
import {
  bannerGradient,
  initialDisplayName,
  normalizedUsername,
  setupColours,
  usernameInput,
  validateSetup,
} from './firstRunLogic';
import css from './FirstRunSetup.module.css';

const IMAGE_TYPES = 'image/png,image/jpeg,image/gif,image/webp';

function frameBackground(): string {
  try {
    return getComputedStyle(document.documentElement).getPropertyValue('--bg-frame').trim() || '#0b0c0f';
  } catch {
    return '#0b0c0f';
  }
}

/** "Make it yours": shown by the frame while the account needs its first set-up. */
export function FirstRunSetup() {
  const me = appStore((s) => s.me);
  const accent = settingsStore((s) => s.accent);
  const [displayName, setDisplayName] = useState(() => initialDisplayName(me?.displayName));
  const [username, setUsername] = useState('');
  const [colour, setColour] = useState(() => me?.avatarColor || setupColours[0]);
  const chosenColour = setupColours.findIndex((value) => value.toLowerCase() === colour.toLowerCase());
  const chosenAccent = accents.findIndex((preset) => isAccentChosen(preset, accent));
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [confirm, setConfirm] = useState('');
  const [errors, setErrors] = useState<Record<string, string>>({});
  const [busy, setBusy] = useState(false);
  const [uploading, setUploading] = useState(false);
  const [passwordDone, setPasswordDone] = useState(false);
  // Read once: the sign-in password, so the temporary one need not be typed again.
  const [remembered] = useState(() => peekRememberedPassword());
  const fileInput = useRef<HTMLInputElement>(null);

  const clearError = (name: string) =>
    setErrors((e) => {
      if (!(name in e)) return e;
      const rest = { ...e };
      delete rest[name];
      return rest;
    });

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    const found = validateSetup({ displayName, username, current, next, confirm, passwordDone, remembered });
    setErrors(found);
    if (Object.keys(found).length > 0) return;
    setBusy(true);
    try {
      if (!passwordDone) {
        await changePassword(remembered ?? current, next);
        takeRememberedPassword();
        setPasswordDone(true);
      }
      const name = displayName.trim();
      await updateProfile({ username: normalizedUsername(username), displayName: name, avatarColor: colour, finishSetup: true });
      toast.success(`Welcome, ${name}!`);
    } catch (error) {
      if (error instanceof ApiError && Object.keys(error.fields).length > 0) setErrors({ ...error.fields });
      else toast.error(apiErrorText(error));
    } finally {
      setBusy(false);
    }
  };

  const choosePhoto = async (file: File | undefined) => {
    if (!file) return;
    setUploading(true);
    try {
      await setAvatar(file);
    } catch (error) {
      toast.error(apiErrorText(error));
    } finally {
      setUploading(false);
      if (fileInput.current) fileInput.current.value = '';
    }
  };

  const shownName = displayName.trim() || 'Your name';
  const shownUsername = normalizedUsername(username) || 'username';

  return (
    <div className={css.screen}>
      <TitleBar />
      <div className={css.stage}>
        <div className={css.card}>
          <form className={css.form} onSubmit={submit} noValidate aria-labelledby="setup-heading">
            <div className={css.kicker}>
              <Sparkles size={14} aria-hidden="true" />
              First time here
            </div>
            <h1 id="setup-heading" className={css.heading}>
              Make it yours
            </h1>
            <p className={css.lead}>
              This account was set up for you. Choose how your friends will see you, and a password only you know.
            </p>

            <FieldRow>
              <Field label="Display name" error={errors.displayName}>
                {(id) => (
                  <Input
                    id={id}
                    name="displayName"
                    autoFocus
                    maxLength={32}
                    placeholder="What friends call you"
                    value={displayName}
                    invalid={!!errors.displayName}
                    onChange={(e) => {
                      setDisplayName(e.target.value);
                      clearError('displayName');
                    }}
                  />
                )}
              </Field>
              <Field
                label="Username"
                error={errors.username}
                hint={errors.username ? undefined : 'Used to sign in and to @mention you.'}
              >
                {(id) => (
                  <Input
                    id={id}
                    name="username"
                    maxLength={32}
                    autoComplete="username"
                    placeholder="e.g. tankmain"
                    value={username}
                    invalid={!!errors.username}
                    onChange={(e) => {
                      setUsername(usernameInput(e.target.value));
                      clearError('username');
                    }}
                  />
                )}
              </Field>
            </FieldRow>

            <div className={css.colourBlock}>
              <span className={css.groupLabel}>Colour</span>
              <div className={css.colours}>
                <div
                  className={css.choices}
                  role="radiogroup"
                  aria-label="Colour"
                  onKeyDown={radioGroupKeyDown(chosenColour, (i) => setColour(setupColours[i]))}
                >
                  {setupColours.map((value, i) => (
                    <button
                      key={value}
                      type="button"
                      role="radio"
                      className={css.swatch}
                      style={{ background: value }}
                      aria-label={`Colour ${value}`}
                      aria-checked={i === chosenColour}
                      tabIndex={radioTabIndex(i, chosenColour)}
                      onClick={() => setColour(value)}
                    >
                      {i === chosenColour ? <Check size={14} aria-hidden="true" /> : null}
                    </button>
                  ))}
                </div>
                <Button variant="secondary" size="sm" loading={uploading} onClick={() => fileInput.current?.click()}>
                  {me?.avatarUrl ? 'Change photo' : 'Upload photo'}
                </Button>
                <input
                  ref={fileInput}
                  type="file"
                  accept={IMAGE_TYPES}
                  hidden
                  data-testid="setup-photo"
                  onChange={(e) => void choosePhoto(e.target.files?.[0])}
                />
              </div>
            </div>

            {!passwordDone ? (
              <div className={css.passwords}>
                {remembered === null ? (
                  <Field label="Temporary password" error={errors.currentPassword}>
                    {(id) => (
                      <Input
                        id={id}
                        name="currentPassword"
                        type="password"
                        autoComplete="current-password"
                        value={current}
                        invalid={!!errors.currentPassword}
                        onChange={(e) => {
                          setCurrent(e.target.value);
                          clearError('currentPassword');
                        }}
                      />
                    )}
                  </Field>
                ) : null}
                <FieldRow>
                  <Field label="New password" error={errors.newPassword}>
                    {(id) => (
                      <Input
                        id={id}
                        name="newPassword"
                        type="password"
                        autoComplete="new-password"
                        value={next}
                        invalid={!!errors.newPassword}
                        onChange={(e) => {
                          setNext(e.target.value);
                          clearError('newPassword');
                        }}
                      />
                    )}
                  </Field>
                  <Field label="Confirm" error={errors.confirm}>
                    {(id) => (
                      <Input
                        id={id}
                        name="confirm"
                        type="password"
                        autoComplete="new-password"
                        value={confirm}
                        invalid={!!errors.confirm}
                        onChange={(e) => {
                          setConfirm(e.target.value);
                          clearError('confirm');
                        }}
                      />
                    )}
                  </Field>
                </FieldRow>
              </div>
            ) : null}

            <div className={css.actions}>
              <button type="button" className={css.signOut} onClick={confirmLogOut}>
                Not you? Sign out
              </button>
              <Button type="submit" size="lg" loading={busy}>
                Let's go
              </Button>
            </div>
          </form>

          <aside className={css.preview} aria-label="Preview">
            <div className={css.banner} style={{ backgroundImage: bannerGradient(colour, frameBackground()) }} />
            <div className={css.profile}>
              <div className={css.bigAvatar}>
                <Avatar
                  name={shownName}
                  url={me?.avatarUrl}
                  color={colour}
                  size={76}
                  status="online"
                  ringColor="var(--bg-sidebar)"
                />
              </div>
              <div className={css.previewName}>{shownName}</div>
              <div className={css.previewUsername}>@{shownUsername}</div>
            </div>
            <div className={css.sample}>
              <Avatar name={shownName} url={me?.avatarUrl} color={colour} size={30} />
              <div>
                <div className={css.sampleName}>{shownName}</div>
                <div className={css.sampleText}>gg, same time tomorrow?</div>
              </div>
            </div>
            <div className={css.accentBlock}>
              <span className={css.groupLabel}>Accent colour</span>
              <div
                className={css.accents}
                role="radiogroup"
                aria-label="Accent colour"
                onKeyDown={radioGroupKeyDown(chosenAccent, (i) => settingsStore.getState().set('accent', accents[i].value))}
              >
                {accents.map((preset, i) => (
                  <button
                    key={preset.id}
                    type="button"
                    role="radio"
                    className={css.accentSwatch}
                    style={{ background: preset.value }}
                    aria-label={preset.name}
                    aria-checked={i === chosenAccent}
                    tabIndex={radioTabIndex(i, chosenAccent)}
                    data-tip={preset.name}
                    onClick={() => settingsStore.getState().set('accent', preset.value)}
                  />
                ))}
              </div>
            </div>
          </aside>
        </div>
      </div>
    </div>
  );
}
