// An XMLHttpRequest that reaches one origin only, redirects included.
//
// Uploads use XMLHttpRequest for its upload progress, and XMLHttpRequest has
// no redirect mode: it follows every redirect, sending the request on whole —
// the file, and in the shell's engine the Authorization header — to whatever
// host the answer names. The engines check a redirect against the requesting
// document's content-security policy before they follow it, so a request made
// from a blank frame whose policy allows connections to the server's origin
// alone fails at a redirect elsewhere, and the other host hears nothing, not
// even a preflight.

/** The scheme, host and port of an http(s) address as a policy source; null when it cannot be written as one. */
export function connectSourceOf(url: string): string | null {
  let origin: string;
  try {
    origin = new URL(url).origin;
  } catch {
    return null;
  }
  // A policy's sources are split at spaces and semicolons: only a plain host
  // name or IPv4 address (the URL parser has already lower-cased and encoded
  // it) is written into one.
  return /^https?:\/\/[a-z0-9.-]+(:\d+)?$/.test(origin) ? origin : null;
}

export interface ConfinedXhr {
  xhr: XMLHttpRequest;
  /** Whether the engine refused a connection elsewhere (a redirect) for this request. */
  refusedElsewhere: () => boolean;
  /** Remove the frame; call once the request has settled (a removed frame aborts its request). */
  release: () => void;
}

/**
 * A new request whose connections are limited to the origin of `url`, or null
 * when that origin cannot be written in a policy (the caller refuses then).
 * Its settled events may come before the engine's report of a refused
 * redirect: wait a task before reading `refusedElsewhere`.
 */
export function openConfinedXhr(url: string): ConfinedXhr | null {
  const source = connectSourceOf(url);
  if (source === null) return null;
  const frame = document.createElement('iframe');
  frame.hidden = true;
  frame.tabIndex = -1;
  frame.setAttribute('aria-hidden', 'true');
  (document.body ?? document.documentElement).append(frame);
  const frameWindow = frame.contentWindow as (Window & typeof globalThis) | null;
  const frameDocument = frame.contentDocument;
  if (frameWindow === null || frameDocument === null) {
    frame.remove();
    return null;
  }
  // The blank frame keeps the page's origin and policy; this one narrows it.
  const policy = frameDocument.createElement('meta');
  policy.httpEquiv = 'Content-Security-Policy';
  policy.content = `connect-src ${source}`;
  frameDocument.head.append(policy);
  let refused = false;
  frameDocument.addEventListener('securitypolicyviolation', (event) => {
    if (event.effectiveDirective === 'connect-src') refused = true;
  });
  return {
    xhr: new frameWindow.XMLHttpRequest(),
    refusedElsewhere: () => refused,
    release: () => frame.remove(),
  };
}
