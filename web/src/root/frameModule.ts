// The signed-in frame is its own lazily loaded module: the sign-in form and
// the splash do not wait for it.
export const loadFrame = () => import('../frame/AppShell');
