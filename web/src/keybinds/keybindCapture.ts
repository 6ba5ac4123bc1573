// True while a key recorder records: bindings then ignore presses (never
// releases, so nothing stays held).
import { create } from 'zustand';

export const keybindCapture = create<{ active: boolean }>(() => ({ active: false }));
