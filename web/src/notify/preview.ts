// One line of text for a message, as notifications and peek cards show it.
import type { Message } from '../stores/records';
import { cutText } from '../format/format';

export interface PreviewNames {
  username(userId: string): string | undefined;
  channelName(channelId: string): string | undefined;
}

const GIF_URL = /^https:\/\/\S+\.(gif|webp)(\?\S*)?$/i;

function gameText(g: Record<string, unknown> & { kind: string }): string | null {
  const s = (k: string) => String(g[k] ?? '');
  switch (g.kind) {
    case 'trivia':
      return g.question ? `🧠 Trivia: ${s('question')}` : '🧠 started a trivia question — get ready!';
    case 'rps':
      return g.opponentId ? '✊ challenged you to rock paper scissors' : '✊ is playing rock paper scissors';
    case 'wyr':
      return `⚖️ Would you rather ${s('a')} or ${s('b')}?`;
    case 'nhie':
      return `🙋 Never have I ever ${s('text')}`;
    case 'tod':
      return '🔥 Truth or dare?';
    case 'guess':
      return `🔢 Guess the number (${s('min')}–${s('max')})`;
    case 'riddle':
      return `🧩 Riddle: ${s('clue')}`;
    case 'ttt':
      return '❌⭕ challenged you to tic-tac-toe';
    case 'scores':
      return '🏆 Scoreboard';
    case 'roulette':
      return '🎰 opened a roulette round — place your bets!';
    case 'memory':
      return Array.isArray(g.players) && g.players.length > 1 ? '🃏 challenged you to a memory game' : '🃏 is playing memory';
    case 'rich':
      return '👑 Richest';
    case 'scribble':
      return '🎨 started a drawing game — join in!';
    case 'size':
      return `📏 Size It Up #${s('day')}: ${s('total')}/${(Array.isArray(g.scores) ? g.scores.length : 0) * 100}`;
    case 'word':
      return g.solved ? `🟩 Velko Word #${s('day')} ${s('guesses')}/6` : `🟩 Velko Word #${s('day')} X/6`;
    default:
      return null;
  }
}

export function preview(message: Message, names: PreviewNames): string {
  const text = message.content
    .replace(/<@!?(\w+)>/g, (_, id: string) => `@${names.username(id) ?? 'someone'}`)
    .replace(/<#(\w+)>/g, (_, id: string) => `#${names.channelName(id) ?? 'channel'}`)
    .replace(/<a?:(\w+):\w+>/g, (_, name: string) => `:${name}:`)
    .replace(/[*_~`>|]/g, '')
    .trim();
  const m = message;
  if (m.poll) return `📊 ${m.poll.question}`;
  if (m.voice) return `🎤 Voice message (${Math.max(1, Math.round(m.voice.durationMs / 1000))}s)`;
  if (m.game) {
    const g = gameText(m.game);
    if (g !== null) return g;
  }
  if (m.coin) return 'flipped a coin 🪙';
  if (GIF_URL.test(text)) return 'sent a GIF';
  if (!text && m.stickers?.length) return `sent a sticker: ${m.stickers[0].name}`;
  if (!text && m.attachments?.length) return m.attachments.length > 1 ? `sent ${m.attachments.length} files` : 'sent a file';
  return cutText(text, 139);
}
