// Entry of the tiny page the server-client browser test drives: it exposes
// the page's REST client and token manager on `window.__api`.
import * as api from '../../web/src/api/index';

declare global {
  interface Window {
    __api: typeof api;
    __loggedOut: number;
  }
}

window.__api = api;
window.__loggedOut = 0;
api.tokenManager.onLoggedOut = () => {
  window.__loggedOut += 1;
};
document.documentElement.dataset.ready = '1';
