// The service's website API: JSON under /api, authorised by a bearer token
// that lives only as long as the browser tab (sessionStorage).

const TOKEN_KEY = 'tolva.token';

export function token() {
  try {
    return sessionStorage.getItem(TOKEN_KEY);
  } catch {
    return null;
  }
}

export function setToken(t) {
  sessionStorage.setItem(TOKEN_KEY, t);
}

export function clearToken() {
  try {
    sessionStorage.removeItem(TOKEN_KEY);
  } catch {
    // storage unavailable: nothing was kept
  }
}

export class ApiError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

let onSessionEnded = () => {};

/** Called when the service no longer takes the token (401 on a signed-in call). */
export function whenSessionEnds(fn) {
  onSessionEnded = fn;
}

/**
 * One request to the service. Resolves to the reply object; rejects with an
 * ApiError carrying the service's "error" text when it has one.
 */
export async function api(method, path, body) {
  const headers = { Accept: 'application/json' };
  const t = token();
  if (t) headers.Authorization = `Bearer ${t}`;
  const init = { method, headers, cache: 'no-store' };
  if (body !== undefined) {
    headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  let res;
  try {
    res = await fetch(`/api${path}`, init);
  } catch {
    throw new ApiError(0, "Can't reach the service. Check your connection.");
  }
  let data = null;
  try {
    data = await res.json();
  } catch {
    data = null;
  }
  if (!res.ok) {
    const said = data && typeof data.error === 'string' && data.error.trim();
    if (res.status === 401 && t) {
      clearToken();
      onSessionEnded();
    }
    throw new ApiError(res.status, said || `The service refused the request (${res.status}).`);
  }
  if (data === null || typeof data !== 'object' || Array.isArray(data)) {
    throw new ApiError(res.status, 'The service sent an answer this page does not understand.');
  }
  return data;
}

export const signIn = (email, password) => api('POST', '/login', { email, password });
export const signUp = (email, password) => api('POST', '/signup', { email, password });
export const me = () => api('GET', '/me');
export const signOut = () => api('POST', '/logout');
export const signOutEverywhere = () => api('POST', '/logout/all');
export const changePassword = (password, newPassword) => api('POST', '/password', { password, newPassword });
// The service lists rigs a page at a time; "next" names the last rig of a
// page when more follow. Enough pages for any account the service allows.
const MAX_RIG_PAGES = 40;

/** Every rig of the account, gathered page by page, with the first page's "now". */
export async function rigs() {
  const first = await api('GET', '/rigs');
  const all = Array.isArray(first.rigs) ? first.rigs.slice() : [];
  let next = first.next;
  for (let pages = 1; typeof next === 'string' && next !== '' && pages < MAX_RIG_PAGES; pages++) {
    const page = await api('GET', `/rigs?after=${encodeURIComponent(next)}`);
    if (Array.isArray(page.rigs)) all.push(...page.rigs);
    next = page.next;
  }
  return { ...first, rigs: all };
}
export const command = (worker, cmd) => api('POST', '/rigs/command', { worker, cmd });
export const removeRig = (worker) => api('DELETE', `/rigs?worker=${encodeURIComponent(worker)}`);
export const alerts = () => api('GET', '/alerts');
/** Sets the account's alerts: "enabled" (e-mail) and any of the kinds, thresholds and "pushUrl". */
export const setAlerts = (choice) => api('POST', '/alerts', choice);
export const pushSecret = () => api('GET', '/alerts/secret');
export const newPushSecret = () => api('POST', '/alerts/secret');
export const testPush = () => api('POST', '/alerts/test');
// One command for every rig of the account that takes commands:
// {"queued", "skipped" (queue full), "remoteOff" (does not take commands)}.
export const pauseAll = () => api('POST', '/rigs/pause-all');
export const resumeAll = () => api('POST', '/rigs/resume-all');
// What a hash earns and the coin's price, in US dollars and other currencies.
export const estimate = () => api('GET', '/estimate?coin=xmr');
