import { memo, type MouseEvent, type ReactNode } from 'react';
import { layoutActions } from '../navigation';
import { openExternal } from '../native';
import { appStore } from '../stores/appStore';
import { joinClasses } from '../ui/joinClasses';
import { CodeBlock } from './CodeBlock';
import { CustomEmoji } from './CustomEmoji';
import { isJumbo, parseMarkdown, shownAddress } from './markdown';
import { Spoiler } from './Spoiler';
import type { BlockNode, InlineNode } from './tree';
import css from './markdown.module.css';

function Link({ href }: { href: string }) {
  const open = (event: MouseEvent) => {
    event.preventDefault();
    void openExternal(href);
  };
  const shown = shownAddress(href);
  return (
    <a className={css.link} href={href} data-tip={shown} rel="noreferrer noopener" onClick={open}>
      {shown}
    </a>
  );
}

function UserChip({ id }: { id: string }) {
  const user = appStore((s) => s.users[id]);
  const mine = appStore((s) => s.me?.id === id);
  const name = user?.displayName || 'unknown-user';
  return (
    <span
      className={joinClasses(css.chip, mine && css.chipMine)}
      role="button"
      tabIndex={0}
      onClick={(event) => user && layoutActions.openPopout(id, event.currentTarget)}
      onKeyDown={(event) => {
        if (user && (event.key === 'Enter' || event.key === ' ')) {
          event.preventDefault();
          layoutActions.openPopout(id, event.currentTarget);
        }
      }}
    >
      {'@' + name}
    </span>
  );
}

function ChannelChip({ id }: { id: string }) {
  const channel = appStore((s) => s.channels[id]);
  const spaceId = channel?.spaceId;
  if (!channel || !spaceId) return <span className={css.chip}>#unknown-channel</span>;
  return (
    <span
      className={css.chip}
      role="link"
      tabIndex={0}
      onClick={() => layoutActions.openChannel(spaceId, id)}
      onKeyDown={(event) => {
        if (event.key === 'Enter') layoutActions.openChannel(spaceId, id);
      }}
    >
      {'#' + (channel.name ?? 'unknown-channel')}
    </span>
  );
}

/**
 * An element's content: a lone run of text as a string, which React writes
 * as the element's text (no node of its own to build, as a list entry is).
 */
function inline(nodes: readonly InlineNode[]): ReactNode {
  return nodes.length === 1 && nodes[0].t === 'text' ? nodes[0].v : inlineList(nodes);
}

function inlineList(nodes: readonly InlineNode[]): ReactNode[] {
  return nodes.map((n, i) => {
    switch (n.t) {
      case 'text':
        return n.v;
      case 'br':
        return <br key={i} />;
      case 'code':
        return (
          <code key={i} className={css.inlineCode}>
            {n.v}
          </code>
        );
      case 'link':
        return <Link key={i} href={n.href} />;
      case 'user':
        return <UserChip key={i} id={n.id} />;
      case 'channel':
        return <ChannelChip key={i} id={n.id} />;
      case 'everyone':
        return (
          <span key={i} className={css.chip}>
            {n.v}
          </span>
        );
      case 'emoji':
        return <CustomEmoji key={i} id={n.id} name={n.name} />;
      case 'spoiler':
        return <Spoiler key={i}>{inline(n.c)}</Spoiler>;
      case 'b':
        return (
          <strong key={i} className={css.bold}>
            {inline(n.c)}
          </strong>
        );
      case 'i':
        return <em key={i}>{inline(n.c)}</em>;
      case 'u':
        return <u key={i}>{inline(n.c)}</u>;
      case 's':
        return <s key={i}>{inline(n.c)}</s>;
    }
  });
}

function blocks(nodes: readonly BlockNode[], jumbo: boolean): ReactNode[] {
  return nodes.map((n, i) => {
    switch (n.t) {
      case 'p':
        return jumbo ? (
          <span key={i}>{inline(n.c)}</span>
        ) : (
          <p key={i} className={css.p}>
            {inline(n.c)}
          </p>
        );
      case 'h': {
        const Tag = (['h1', 'h2', 'h3'] as const)[n.level - 1];
        return (
          <Tag key={i} className={css.heading}>
            {inline(n.c)}
          </Tag>
        );
      }
      case 'li':
        return (
          <div key={i} className={css.li}>
            <span className={css.bullet} aria-hidden>
              •
            </span>
            <div>{inline(n.c)}</div>
          </div>
        );
      case 'quote':
        return (
          <blockquote key={i} className={css.quote}>
            {blocks(n.c, false)}
          </blockquote>
        );
      case 'codeblock':
        return <CodeBlock key={i} lang={n.lang} code={n.v} />;
    }
  });
}

/** A message text with its formatting, tokens, spoilers and code blocks. */
export const Markdown = memo(function Markdown({ content, className }: { content: string; className?: string }) {
  const jumbo = isJumbo(content);
  return (
    <div className={joinClasses(css.markdown, jumbo && css.jumbo, className)} data-markdown="">
      {blocks(parseMarkdown(content), jumbo)}
    </div>
  );
});
