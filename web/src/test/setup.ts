// Shared Vitest set-up: one fixed time zone with daylight saving (so date
// tests mean the same on every machine), a clean local storage and an
// unmounted DOM after every test.
import { afterEach } from 'vitest';
import { cleanup } from '@testing-library/react';

process.env.TZ = 'Europe/Berlin';

afterEach(() => {
  cleanup();
  try {
    localStorage.clear();
  } catch {
    // Storage may be stubbed out by a test.
  }
});
