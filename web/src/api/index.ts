export {
  SHIPPED_DEFAULT_SERVER,
  SERVER_URL_KEY,
  builtInDefaultServer,
  customEmojiUrlOf,
  defaultServerUrl,
  gatewayUrlOf,
  healthUrlOf,
  isLocalServerUrl,
  modelFileUrlOf,
  normalizeServerUrl,
  refreshTokenKey,
  restRoot,
  storedServerUrl,
  updateDescriptionUrlOf,
} from './address';
export { ApiError, apiErrorText, errorText, isApiError, type ApiErrorBody } from './errors';
export { serverRequest, REQUEST_TIME_LIMIT_MS, type HttpMethod } from './request';
export { withTimeLimit } from './timeLimit';
export { TokenManager, REFRESH_MARGIN_MS, REFRESH_TIME_LIMIT_MS, type TokenResponse, type SecretStore } from './tokenManager';
export { tokenManager } from './session';
export {
  apiRequest,
  publicRequest,
  uploadFile,
  authorizedRequest,
  uploadFileWith,
  logOutOnServer,
  logOutOnServerWith,
  LOGOUT_TOKEN_WAIT_MS,
  type Upload,
} from './client';
export { fetchServerMetaUrl, checkServerMove, checkServerMoveWith } from './serverMove';
export { fetchServerDescription } from './serverMeta';
