export { startServer, createApp, type RunningServer } from './server.js';
export { defaultOptions, type ServerOptions, type App } from './app.js';
export { DEMO_EMAIL, DEMO_PASSWORD, DEMO_USERNAME } from './seed.js';
export { P as Permissions, ALL_PERMISSIONS } from './permissions.js';
