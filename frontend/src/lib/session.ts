// The session's token, the page's only credential with the program.
//
// The program's sign-in address sends the page on with the token in the
// address's fragment, which no browser sends to a server. The page moves it
// into sessionStorage, which belongs to this exact origin (port included) and
// to this tab alone, and takes it out of the address bar. A reload keeps it; a
// new tab needs the program's address again. Cookies would not do: browsers
// send a cookie of 127.0.0.1 to every port of it, so any other local server
// the browser visits would receive it.

const STORAGE_KEY = "quelb-session";
const FRAGMENT = /^#token=([0-9a-f]{64})$/;

// The subprotocol every WebSocket of ours speaks, and the prefix of the one
// that carries the token.
const SUBPROTOCOL = "quelb";
const SESSION_SUBPROTOCOL_PREFIX = "quelb-session.";

function storage(): Storage | null {
  try {
    return globalThis.sessionStorage ?? null;
  } catch {
    return null; // storage refused by the browser's settings
  }
}

// Takes a token handed over in the address; exported for the tests, the page
// runs it once as this module loads, before the router reads the address.
export function adoptTokenFromAddress(location: Location, history: History, store: Storage | null): void {
  const match = FRAGMENT.exec(location.hash);
  if (!match) return;
  store?.setItem(STORAGE_KEY, match[1]);
  history.replaceState(history.state, "", `${location.pathname}${location.search}`);
}

if (typeof location !== "undefined" && typeof history !== "undefined") adoptTokenFromAddress(location, history, storage());

export function sessionToken(): string | null {
  return storage()?.getItem(STORAGE_KEY) ?? null;
}

// What the page offers as subprotocols when it opens its WebSocket.
export function sessionSubprotocols(): string[] {
  const token = sessionToken();
  return token ? [SUBPROTOCOL, SESSION_SUBPROTOCOL_PREFIX + token] : [SUBPROTOCOL];
}

// The headers that show the token on a request to the program.
export function sessionHeaders(): Record<string, string> {
  const token = sessionToken();
  return token ? { Authorization: `Bearer ${token}` } : {};
}
