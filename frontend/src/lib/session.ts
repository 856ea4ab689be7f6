// The session's secret, the page's only credential with the program, and the
// sign-in that proves it without ever showing it.
//
// The program's sign-in address sends the page on with the secret (a token of
// 256 random bits, as hex) in the address's fragment, which no browser sends to
// a server. The page moves it into sessionStorage, which belongs to this exact
// origin (port included) and to this tab alone, and takes it out of the
// address bar. A reload keeps it; a new tab needs the program's address again.
// Cookies would not do: browsers send a cookie of 127.0.0.1 to every port of
// it, so any other local server the browser visits would receive it.
//
// The page never sends the secret anywhere. Whatever listens on the port when
// the page connects may not be the program: once the program has ended,
// anyone may take its port. So each connection starts with both sides proving
// that they hold the secret, the program first (app/server/protocol.hpp):
//   1. The page offers the subprotocols "quelb" and "quelb-hello.<c>", <c>
//      being 32 fresh random bytes as hex.
//   2. The program's first message is {"type":"hello","nonce":<s>,"proof":<p>}
//      with 32 fresh random bytes <s> of its own and
//      p = HMAC-SHA-256(secret, "quelb program\n<c>\n<s>").
//   3. Only when <p> is right does the page answer
//      {"type":"sign-in","proof":HMAC-SHA-256(secret, "quelb page\n<c>\n<s>")}.
// A listener that is not the program learns <c> and nothing else: it cannot
// make <p> without the secret, so the page never sends it a proof, and a proof
// sent to the program is good for that one connection's nonces only.

const STORAGE_KEY = "quelb-session";
const FRAGMENT = /^#token=([0-9a-f]{64})$/;
const HEX_256_BITS = /^[0-9a-f]{64}$/;

// The subprotocol every WebSocket of ours speaks, and the prefix of the one
// that carries the page's nonce.
export const SUBPROTOCOL = "quelb";
const HELLO_SUBPROTOCOL_PREFIX = "quelb-hello.";
// What each side's proof says it is, so that neither proof stands for the other.
export type ProofRole = "program" | "page";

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
  const token = storage()?.getItem(STORAGE_KEY) ?? null;
  return token !== null && HEX_256_BITS.test(token) ? token : null;
}

// Once the program has gone, whoever takes its port next could serve this
// origin a page of its own, which would read this tab's storage: the token,
// and what the pages keep beside it. All of it goes. A tab the browser
// restores after its program has gone never runs this: its storage and its
// address are read as they were, so they hold nothing of the user's in the
// first place, nor anything made from it that the token would let a guess be
// tested against (a keyed digest of a path would): only names the program
// handed out at random (lib/project-address.ts, lib/log-toast.ts).
export function forgetSession(): void {
  storage()?.clear();
}

function bytesOfHex(hex: string): Uint8Array<ArrayBuffer> {
  const bytes = new Uint8Array(hex.length / 2);
  for (let i = 0; i < bytes.length; i++) bytes[i] = parseInt(hex.slice(2 * i, 2 * i + 2), 16);
  return bytes;
}

function hexOfBytes(bytes: ArrayBuffer): string {
  return [...new Uint8Array(bytes)].map((b) => b.toString(16).padStart(2, "0")).join("");
}

function proofText(role: ProofRole, clientNonce: string, serverNonce: string): Uint8Array<ArrayBuffer> {
  return new TextEncoder().encode(`quelb ${role}\n${clientNonce}\n${serverNonce}`);
}

function importSecret(token: string): Promise<CryptoKey> {
  return crypto.subtle.importKey("raw", bytesOfHex(token), { name: "HMAC", hash: "SHA-256" }, false, ["sign", "verify"]);
}

// A proof as the wire carries it; exported for the tests.
export async function sessionProof(token: string, role: ProofRole, clientNonce: string, serverNonce: string): Promise<string> {
  const key = await importSecret(token);
  return hexOfBytes(await crypto.subtle.sign("HMAC", key, proofText(role, clientNonce, serverNonce)));
}

export interface SignInMessage {
  type: "sign-in";
  proof: string;
}

// One connection's sign-in: what the page offers on the WebSocket, and its
// answer to the program's hello.
export interface SignIn {
  readonly protocols: string[];
  // The page's sign-in for `hello` (the first message, as it came), or null
  // when it does not prove that its sender holds the secret.
  answer(hello: unknown): Promise<SignInMessage | null>;
}

// A sign-in with this tab's secret (or `token`), or null when the tab has none.
export function beginSignIn(token: string | null = sessionToken()): SignIn | null {
  if (token === null || !HEX_256_BITS.test(token)) return null;
  const clientNonce = hexOfBytes(crypto.getRandomValues(new Uint8Array(32)).buffer);
  return {
    protocols: [SUBPROTOCOL, HELLO_SUBPROTOCOL_PREFIX + clientNonce],
    async answer(hello) {
      if (typeof hello !== "object" || hello === null) return null;
      const { type, nonce, proof } = hello as Record<string, unknown>;
      if (type !== "hello" || typeof nonce !== "string" || typeof proof !== "string") return null;
      if (!HEX_256_BITS.test(nonce) || !HEX_256_BITS.test(proof)) return null;
      try {
        const key = await importSecret(token);
        // The browser's own comparison, which takes as long for every wrong proof.
        if (!(await crypto.subtle.verify("HMAC", key, bytesOfHex(proof), proofText("program", clientNonce, nonce)))) return null;
        return { type: "sign-in", proof: hexOfBytes(await crypto.subtle.sign("HMAC", key, proofText("page", clientNonce, nonce))) };
      } catch (error) {
        console.error("the sign-in could not be made", error);
        return null;
      }
    },
  };
}
