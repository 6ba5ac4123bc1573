// Seeded custom emoji packs and the #markdown channel of Night Owls: one message per formatting
// case the client reads. Made after everything else is seeded, so no earlier seeded id moves.
import type { App } from './app.js';
import { packsOf, type EmojiRec } from './expressions.js';
import { newChannel } from './routes/spaces.js';
import type { ChannelRec, Message, SpaceRec, UserRec } from './state.js';

export interface MarkdownSeed {
  owls: SpaceRec;
  guild: SpaceRec;
  textCategory: ChannelRec;
  general: ChannelRec;
  user: (name: string) => UserRec;
  at: number;
  addMessage: (ch: ChannelRec, authorId: string, content: string, at: number) => Message;
}

export function seedMarkdown(app: App, s: MarkdownSeed): void {
  const w = app.world;
  const emoji = (name: string, creator: string, image: string | null, animated = false): EmojiRec => ({
    id: w.newId(s.at),
    name,
    animated,
    creatorId: s.user(creator).id,
    image,
  });
  const owlWave = emoji('owl_wave', 'demo', 'owl_wave');
  const owlSpin = emoji('owl_spin', 'demo', 'owl_spin', true);
  const owlPog = emoji('pog', 'mira', 'pog');
  const ghost = emoji('ghost_owl', 'jonas', null);
  const guildPog = emoji('pog', 'rosa', 'pog_guild');
  const velko = emoji('velko_wave', 'demo', 'velko_wave');
  const packs = packsOf(app);
  packs.set(s.owls.id, { spaceId: s.owls.id, emojis: [owlWave, owlSpin, owlPog, ghost] });
  packs.set(s.guild.id, { spaceId: s.guild.id, emojis: [guildPog] });
  packs.set('0', { spaceId: '0', emojis: [velko], pack: { name: 'Velko Classics', iconUrl: null } });

  const ch = newChannel(
    app,
    {
      type: 'text',
      spaceId: s.owls.id,
      name: 'markdown',
      parentId: s.textCategory.id,
      position: 11,
      topic: 'How messages can look',
    },
    s.at,
  );
  const tok = (e: EmojiRec) => `<${e.animated ? 'a' : ''}:${e.name}:${e.id}>`;
  const demo = s.user('demo').id;
  const mira = s.user('mira').id;
  const texts: [string, string][] = [
    [mira, '# Heading one\n## Heading two\n### Heading three'],
    [mira, '**bold**, *italic*, _italic too_, __underline__, ~~strike~~ and ***bold italic***'],
    [demo, 'snake_case_names stay plain, \\*escaped\\* stars too'],
    [mira, 'inline `code with @everyone` and `` a `tick` inside ``'],
    [demo, 'a link https://example.com/docs. and <https://example.com/keep.>'],
    [mira, '||a spoiler with a link https://example.com/secret inside||'],
    [demo, `mentions: <@${mira}> and me <@${demo}>, a gone user <@1>, <#${s.general.id}> and <#2>, @here`],
    [mira, '> a quote\n> # with a heading\n> - and a list item\n>> not a quote'],
    [demo, '- first item\n- second item\n* third item'],
    [mira, '```js\nconst owls = ["mira", "jonas"];\nfor (const o of owls) console.log(`hi ${o}`);\n```'],
    [demo, '```python\ndef greet(name: str) -> str:\n    return f"hi {name}"  # friendly\n```'],
    [mira, '```diff\n- old line\n+ new line\n```'],
    [demo, '```js console.log("one line, no language")```'],
    [mira, '```\nplain text block\n```'],
    [demo, `custom emoji ${tok(owlWave)} ${tok(owlSpin)} ${tok(owlPog)} and one without image ${tok(ghost)}`],
    [mira, `${tok(owlWave)}${tok(owlSpin)}🎉`],
    [demo, '🔥🔥🔥'],
  ];
  texts.forEach(([author, content], i) => s.addMessage(ch, author, content, s.at + (i + 1) * 60_000));
  s.user('demo').readStates.set(ch.id, { lastReadMessageId: ch.lastMessageId, mentionCount: 0 });
}
