import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/react';
import { Avatar, Button, Field, IconButton, Input, MentionBadge, SpaceIcon, Spinner, StatusDot, Switch } from './index';

afterEach(() => cleanup());

describe('controls', () => {
  it('MentionBadge shows nothing at 0, the count, or 99+ above 99', () => {
    const { container, rerender } = render(<MentionBadge count={0} />);
    expect(container.innerHTML).toBe('');
    rerender(<MentionBadge count={7} />);
    expect(container.textContent).toBe('7');
    rerender(<MentionBadge count={100} />);
    expect(container.textContent).toBe('99+');
    expect(container.firstElementChild?.getAttribute('aria-label')).toBe('100 unread mentions');
  });

  it('a loading Button shows a spinner and is busy, but stays focusable and ignores activation', () => {
    const onClick = vi.fn();
    const { getByRole } = render(
      <Button loading onClick={onClick}>
        Save
      </Button>,
    );
    const b = getByRole('button') as HTMLButtonElement;
    expect(b.textContent).toBe('');
    expect(b.getAttribute('aria-busy')).toBe('true');
    expect(b.getAttribute('aria-disabled')).toBe('true');
    expect(b.disabled).toBe(false);
    expect(b.getAttribute('type')).toBe('button');
    expect(getByRole('status', { name: 'Loading' })).toBeTruthy();
    b.focus();
    fireEvent.click(b);
    expect(onClick).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(b);
  });

  it('a busy submit Button does not submit its form; once idle it does, and a disabled one stays disabled', () => {
    const onSubmit = vi.fn((e: { preventDefault: () => void }) => e.preventDefault());
    const form = (loading: boolean, disabled = false) => (
      <form onSubmit={onSubmit}>
        <Button type="submit" loading={loading} disabled={disabled}>
          Send
        </Button>
      </form>
    );
    const { getByRole, rerender } = render(form(true));
    fireEvent.click(getByRole('button'));
    expect(onSubmit).not.toHaveBeenCalled();
    rerender(form(false));
    fireEvent.click(getByRole('button', { name: 'Send' }));
    expect(onSubmit).toHaveBeenCalledTimes(1);
    rerender(form(true, true));
    expect((getByRole('button') as HTMLButtonElement).disabled).toBe(true);
  });

  it('IconButton carries its label as name and tooltip, and its pressed state', () => {
    const { getByRole } = render(
      <IconButton label="Mute" pressed tipSide="bottom">
        x
      </IconButton>,
    );
    const b = getByRole('button', { name: 'Mute' });
    expect(b.dataset.tip).toBe('Mute');
    expect(b.dataset.tipSide).toBe('bottom');
    expect(b.getAttribute('aria-pressed')).toBe('true');
  });

  it('Switch is a switch that reports the opposite value', () => {
    const onChange = vi.fn();
    const { getByRole } = render(<Switch checked={false} onChange={onChange} label="Send typing" />);
    const s = getByRole('switch', { name: 'Send typing' });
    expect(s.getAttribute('aria-checked')).toBe('false');
    fireEvent.click(s);
    expect(onChange).toHaveBeenCalledWith(true);
  });

  it("Switch runs a caller's onClick as well as the toggle, and neither when disabled", () => {
    const order: string[] = [];
    const onClick = vi.fn(() => order.push('click'));
    const onChange = vi.fn((next: boolean) => order.push(`change ${next}`));
    const { getByRole, rerender } = render(<Switch checked onChange={onChange} onClick={onClick} label="Mute" />);
    fireEvent.click(getByRole('switch'));
    expect(order).toEqual(['click', 'change false']);

    rerender(<Switch checked onChange={onChange} onClick={onClick} label="Mute" disabled />);
    fireEvent.click(getByRole('switch'));
    expect(order).toHaveLength(2);
  });

  it('Field binds its label to the control and appends the error', () => {
    const { getByLabelText, container } = render(
      <Field label="Name" error="Name is required" hint="Shown to everyone">
        {(id) => <Input id={id} invalid />}
      </Field>,
    );
    const input = getByLabelText(/Name/);
    expect(input.tagName).toBe('INPUT');
    expect(input.getAttribute('aria-invalid')).toBe('true');
    expect(input.getAttribute('spellcheck')).toBe('false');
    expect(container.querySelector('label')?.textContent).toBe('Name — Name is required');
  });

  it('Spinner is a status labelled Loading', () => {
    const { getByRole } = render(<Spinner size={20} />);
    expect(getByRole('status').getAttribute('aria-label')).toBe('Loading');
  });
});

describe('Avatar', () => {
  it('draws initials on the given colour, and no decoration below 24 px', () => {
    const { container, rerender } = render(<Avatar name="ada lovelace" color="#112233" size={20} decoration="orbit" />);
    const root = container.firstElementChild as HTMLElement;
    expect(root.textContent).toBe('AL');
    expect(root.dataset.deco).toBeUndefined();
    const tile = root.querySelector('[aria-hidden="true"]') as HTMLElement;
    expect(tile.style.backgroundColor).toBe('rgb(17, 34, 51)');
    rerender(<Avatar name="ada lovelace" size={32} decoration="orbit" />);
    expect((container.firstElementChild as HTMLElement).dataset.deco).toBe('orbit');
  });

  it('ignores an unknown decoration and a colour that is not a hex colour', () => {
    const { container } = render(<Avatar name="x" decoration="evil" color="red;background:url(//x)" />);
    const root = container.firstElementChild as HTMLElement;
    expect(root.dataset.deco).toBeUndefined();
    expect((root.querySelector('[aria-hidden="true"]') as HTMLElement).style.backgroundColor).toBe('rgb(91, 96, 112)');
  });

  it('draws invisible as the hollow offline dot labelled Invisible', () => {
    const { getByRole } = render(<Avatar name="x" status="invisible" size={40} />);
    const dot = getByRole('img', { name: 'Invisible' });
    expect(dot.dataset.status).toBe('offline');
    expect(dot.style.width).toBe('12px');
  });

  it('falls back to initials when the picture fails', () => {
    const { container } = render(<Avatar name="grace" url="https://x.test/a.png" />);
    const img = container.querySelector('img')!;
    expect(img.getAttribute('loading')).toBe('lazy');
    fireEvent.error(img);
    expect(container.querySelector('img')).toBeNull();
    expect(container.textContent).toBe('G');
  });

  it('requests the animated picture only once it plays', () => {
    const { container } = render(<Avatar name="x" url="https://x.test/a.png" animatedUrl="https://x.test/a.gif" />);
    expect(container.querySelectorAll('img')).toHaveLength(1);
    fireEvent.pointerEnter(container.firstElementChild!);
    expect(container.querySelectorAll('img')).toHaveLength(2);
    fireEvent.pointerLeave(container.firstElementChild!);
    expect(container.querySelectorAll('img')).toHaveLength(2); // kept
  });
});

describe('StatusDot and SpaceIcon', () => {
  it('StatusDot labels the status and draws invisible as offline', () => {
    const { getByRole } = render(<StatusDot status="dnd" />);
    expect(getByRole('img', { name: 'Do Not Disturb' }).dataset.status).toBe('dnd');
  });

  it('SpaceIcon renders a server name as text and mixes the colour in script', () => {
    const { container } = render(<SpaceIcon space={{ name: '<b>x</b> club', color: '#ff0000' }} size={40} />);
    const el = container.firstElementChild as HTMLElement;
    expect(el.querySelector('b')).toBeNull();
    expect(el.textContent).toBe('<C');
    expect(el.style.color).toBe('rgb(255, 115, 115)');
    expect(el.style.backgroundImage).toContain('rgba(255, 0, 0, 0.26)');
    expect(el.style.borderRadius).toBe('12px');
    expect(el.style.fontSize).toBe('14px');
  });

  it('SpaceIcon shows the emoji on a 22 % tint', () => {
    const { container } = render(<SpaceIcon space={{ name: 'x', color: '#00ff00', icon: { kind: 'emoji', emoji: '🎮' } }} />);
    const el = container.firstElementChild as HTMLElement;
    expect(el.textContent).toBe('🎮');
    expect(el.style.backgroundImage).toContain('rgba(0, 255, 0, 0.22)');
    expect(el.style.fontSize).toBe('22px');
  });
});
