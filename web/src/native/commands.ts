// The shell's commands as the page calls them: one table of name → arguments
// → answer, mirroring what src/commands/ adds on the shell's side. `invoke`
// takes only names of this table, with exactly their arguments, so a
// misspelled command or argument fails to type-check.

/** No arguments: the command is called with its name alone. */
type NoArgs = undefined;

/** A desktop notification as the shell shows it. */
export type Note = {
  title: string;
  lines: string[];
  tag: string;
  attribution: string | null;
  /** PNG bytes, 0–255 each. */
  iconPng: number[] | null;
  reply: boolean;
  replyHint: string | null;
  /** [label, id] pairs. */
  buttons: [string, string][];
};

export type AppInfo = { version: string; os: string; arch: string };

/** One system-wide key binding: `vk` is a Windows virtual-key code (mouse buttons 4, 5, 6). */
export type Bind = { id: number; vk: number; ctrl?: boolean; shift?: boolean; alt?: boolean };

/** One application that plays sound, as app_audio_list names it. */
export type AudioApp = { pid: number; name: string; active: boolean };

/** A channel the page opened for the shell's binary messages (see openShellChannel). */
export type ChannelRef = { toJSON(): { __channel: number } };

export type ShellCommandTable = {
  // src/commands/app_commands.cpp
  app_info: { args: NoArgs; answer: AppInfo };
  idle_seconds: { args: NoArgs; answer: number };
  set_close_to_tray: { args: { enabled: boolean }; answer: null };
  // src/commands/secure_storage.cpp
  secure_get: { args: { key: string }; answer: string | null };
  secure_set: { args: { key: string; value: string }; answer: null };
  secure_delete: { args: { key: string }; answer: null };
  // src/commands/clipboard_commands.cpp
  clipboard_write_image: { args: { png: string }; answer: null };
  // src/commands/hotkey_commands.cpp (events: "hotkey" {id, down})
  hotkeys_set: { args: { binds: Bind[] }; answer: null };
  hotkeys_listening: { args: NoArgs; answer: boolean };
  // src/commands/notify_commands.cpp
  notify_show: { args: { note: Note }; answer: null };
  notify_clear: { args: { tag: string }; answer: null };
  set_badge: { args: { count: number; overlay: number[] | null; tray: number[] | null; size: number }; answer: null };
  /** Saves a decrypted file into the download folder under a cleaned, new name; answers the path. */
  save_download: { args: { name: string; data: string }; answer: string };
  // src/commands/app_audio_commands.cpp (onData: whole 3840-byte blocks of s16le stereo 48 kHz PCM, usually three to a message; event: "app-audio-ended" with the reason when the sound server ends a capture)
  app_audio_list: { args: NoArgs; answer: AudioApp[] };
  app_audio_start: { args: { pid: number; exclude: boolean; onData: ChannelRef }; answer: null };
  app_audio_stop: { args: NoArgs; answer: null };
  // src/commands/framework_commands.cpp (only those on the shell's allowed list answer)
  'window:minimize': { args: NoArgs; answer: null };
  'window:toggle_maximize': { args: NoArgs; answer: null };
  'window:internal_toggle_maximize': { args: NoArgs; answer: null };
  'window:close': { args: NoArgs; answer: null };
  'window:show': { args: NoArgs; answer: null };
  'window:unminimize': { args: NoArgs; answer: null };
  'window:set_focus': { args: NoArgs; answer: null };
  'window:request_user_attention': { args: NoArgs; answer: null };
  'window:is_maximized': { args: NoArgs; answer: boolean };
  'window:is_minimized': { args: NoArgs; answer: boolean };
  'window:is_fullscreen': { args: NoArgs; answer: boolean };
  'window:is_visible': { args: NoArgs; answer: boolean };
  'window:is_focused': { args: NoArgs; answer: boolean };
  'window:set_fullscreen': { args: { value: boolean }; answer: null };
  'window:start_dragging': { args: NoArgs; answer: null };
  'event:emit': { args: { event: string; payload?: unknown }; answer: null };
  'opener:open_url': { args: { url: string }; answer: null };
};

export type ShellCommand = keyof ShellCommandTable;
export type CommandArgs<C extends ShellCommand> = ShellCommandTable[C]['args'];
export type CommandAnswer<C extends ShellCommand> = ShellCommandTable[C]['answer'];

/** The argument list of a command: nothing, or its one argument object. */
export type CommandArgList<C extends ShellCommand> = CommandArgs<C> extends NoArgs ? [] : [args: CommandArgs<C>];
