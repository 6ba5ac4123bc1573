import { ApiError } from './errors.js';
import { isId } from './ids.js';
import { parseMask } from './permissions.js';

/** Thrown by a rule; `path` names the offending field ("positions.2.parentId"). */
export class FieldError extends Error {
  constructor(
    readonly path: string,
    message: string,
  ) {
    super(message);
  }
}

export type Rule<T> = (value: unknown, path: string) => T;
type Schema = Record<string, Rule<unknown>>;
export type Out<S extends Schema> = { [K in keyof S]: ReturnType<S[K]> };

const MISSING = Symbol('missing');

/** Validates a JSON body against a schema; every failing field is reported in `fields`. */
export function validate<S extends Schema>(body: unknown, schema: S): Out<S> {
  if (typeof body !== 'object' || body === null || Array.isArray(body)) {
    throw new ApiError(400, 'VALIDATION', 'Request body must be a JSON object', { body: 'Must be a JSON object' });
  }
  const src = body as Record<string, unknown>;
  const out: Record<string, unknown> = {};
  const fields: Record<string, string> = {};
  for (const [key, rule] of Object.entries(schema)) {
    try {
      const v = rule(Object.prototype.hasOwnProperty.call(src, key) ? src[key] : MISSING, key);
      if (v !== MISSING) out[key] = v;
    } catch (e) {
      if (!(e instanceof FieldError)) throw e;
      fields[e.path] = e.message;
    }
  }
  const first = Object.values(fields)[0];
  if (first !== undefined) throw new ApiError(400, 'VALIDATION', first, fields);
  return out as Out<S>;
}

function present(v: unknown, path: string): void {
  if (v === MISSING || v === undefined) throw new FieldError(path, 'Required');
}

/** The field may be absent; then it is `dflt` (or left out of the result). */
export function opt<T>(rule: Rule<T>): Rule<T | undefined>;
export function opt<T, D>(rule: Rule<T>, dflt: D): Rule<T | D>;
export function opt<T, D>(rule: Rule<T>, dflt?: D): Rule<T | D | undefined> {
  return (v, path) => (v === MISSING || v === undefined ? (dflt === undefined ? (MISSING as never) : dflt) : rule(v, path));
}

export function nullable<T>(rule: Rule<T>): Rule<T | null> {
  return (v, path) => (v === null ? null : rule(v, path));
}

export interface StrOpts {
  min?: number;
  max: number;
  trim?: boolean;
  lower?: boolean;
  pattern?: RegExp;
  patternMessage?: string;
}

export function str(o: StrOpts): Rule<string> {
  return (v, path) => {
    present(v, path);
    if (typeof v !== 'string') throw new FieldError(path, 'Must be text');
    let s = o.trim ? v.trim() : v;
    if (o.lower) s = s.toLowerCase();
    const len = [...s].length;
    const min = o.min ?? 0;
    if (len < min) throw new FieldError(path, min === 1 ? 'Required' : `At least ${min} characters`);
    if (len > o.max) throw new FieldError(path, `At most ${o.max} characters`);
    if (o.pattern && !o.pattern.test(s)) throw new FieldError(path, o.patternMessage ?? 'Invalid value');
    return s;
  };
}

export function int(min: number, max: number): Rule<number> {
  return (v, path) => {
    present(v, path);
    if (typeof v !== 'number' || !Number.isInteger(v) || v < min || v > max) {
      throw new FieldError(path, `Must be a whole number from ${min} to ${max}`);
    }
    return v;
  };
}

export function num(min: number, max: number, message?: string): Rule<number> {
  return (v, path) => {
    present(v, path);
    if (typeof v !== 'number' || !Number.isFinite(v) || v < min || v > max) {
      throw new FieldError(path, message ?? `Must be a number from ${min} to ${max}`);
    }
    return v;
  };
}

export const bool: Rule<boolean> = (v, path) => {
  present(v, path);
  if (typeof v !== 'boolean') throw new FieldError(path, 'Must be true or false');
  return v;
};

export function literal<T>(value: T): Rule<T> {
  return (v, path) => {
    present(v, path);
    if (v !== value) throw new FieldError(path, `Must be ${JSON.stringify(value)}`);
    return value;
  };
}

export function oneOf<T extends string>(values: readonly T[]): Rule<T> {
  return (v, path) => {
    present(v, path);
    if (typeof v !== 'string' || !values.includes(v as T)) throw new FieldError(path, `Must be one of ${values.join(', ')}`);
    return v as T;
  };
}

export const id: Rule<string> = (v, path) => {
  present(v, path);
  if (!isId(v)) throw new FieldError(path, 'invalid id');
  return v as string;
};

export const colour: Rule<string> = (v, path) => {
  present(v, path);
  if (typeof v !== 'string' || !/^#[0-9a-fA-F]{6}$/.test(v)) throw new FieldError(path, 'Must be a colour like #5B8DEF');
  return v;
};

export const mask: Rule<string> = (v, path) => {
  present(v, path);
  const m = parseMask(v);
  if (m === null) throw new FieldError(path, 'invalid permissions');
  return m.toString();
};

export function list<T>(item: Rule<T>, min: number, max: number): Rule<T[]> {
  return (v, path) => {
    present(v, path);
    if (!Array.isArray(v)) throw new FieldError(path, 'Must be a list');
    if (v.length < min) throw new FieldError(path, min === 1 ? 'Required' : `At least ${min} entries`);
    if (v.length > max) throw new FieldError(path, `At most ${max} entries`);
    return v.map((x, i) => item(x, `${path}.${i}`));
  };
}

export function shape<S extends Schema>(schema: S): Rule<Out<S>> {
  return (v, path) => {
    present(v, path);
    if (typeof v !== 'object' || v === null || Array.isArray(v)) throw new FieldError(path, 'Must be an object');
    const src = v as Record<string, unknown>;
    const out: Record<string, unknown> = {};
    for (const [key, rule] of Object.entries(schema)) {
      const r = rule(Object.prototype.hasOwnProperty.call(src, key) ? src[key] : MISSING, `${path}.${key}`);
      if (r !== MISSING) out[key] = r;
    }
    return out as Out<S>;
  };
}

export function refine<T>(rule: Rule<T>, test: (v: T) => string | null): Rule<T> {
  return (v, path) => {
    const r = rule(v, path);
    if (r === (MISSING as unknown)) return r;
    const msg = test(r);
    if (msg) throw new FieldError(path, msg);
    return r;
  };
}

// ---- Shared field rules ----------------------------------------------------

export const usernameRule: Rule<string> = (v, path) => {
  const s = str({ min: 2, max: 32, trim: true, lower: true })(v, path);
  if (!/^[a-z0-9_.]+$/.test(s)) throw new FieldError(path, 'Only letters, numbers, underscores and periods');
  if (s.includes('..')) throw new FieldError(path, 'No consecutive periods');
  return s;
};

export const emailRule: Rule<string> = (v, path) => {
  const s = str({ min: 1, max: 254, trim: true, lower: true })(v, path);
  if (!/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(s)) throw new FieldError(path, 'Enter a valid email');
  return s;
};

export const codeRule: Rule<string> = (v, path) => {
  present(v, path);
  if (typeof v !== 'string' || !/^\d{6}$/.test(v.trim())) throw new FieldError(path, 'Enter the 6-digit code');
  return v.trim();
};

export const passwordRule = str({ min: 8, max: 256 });
export const displayNameRule = str({ min: 1, max: 32, trim: true });
export const deviceNameRule = opt(str({ max: 64 }));

export const spaceIconRule: Rule<{ kind: 'initials' | 'emoji'; emoji?: string }> = (v, path) => {
  const o = shape({ kind: oneOf(['initials', 'emoji'] as const), emoji: opt(str({ min: 1, max: 16 })) })(v, path);
  if (o.kind === 'emoji' && !o.emoji) throw new FieldError(`${path}.emoji`, 'Required');
  return o.kind === 'emoji' ? { kind: 'emoji', emoji: o.emoji } : { kind: 'initials' };
};

export function httpUrl(max: number): Rule<string> {
  return (v, path) => {
    const s = str({ min: 1, max, trim: true })(v, path);
    let u: URL;
    try {
      u = new URL(s);
    } catch {
      throw new FieldError(path, 'Enter a valid URL');
    }
    if (u.protocol !== 'http:' && u.protocol !== 'https:') throw new FieldError(path, 'Enter a valid URL');
    return s;
  };
}

export const cropRule = refine(
  shape({ x: num(0, 1), y: num(0, 1), w: num(Number.MIN_VALUE, 1), h: num(Number.MIN_VALUE, 1) }),
  (c) => (c.x + c.w > 1.0001 || c.y + c.h > 1.0001 ? 'Crop is outside the image' : null),
);
