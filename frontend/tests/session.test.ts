// The session's secret: taken from the address once, kept per tab, never
// shown to anyone; each connection proves it both ways, the program first.
import { createHmac } from "node:crypto";
import { afterEach, describe, expect, it, vi } from "vitest";
import { adoptTokenFromAddress, beginSignIn, forgetSession, sessionProof, sessionToken } from "@/lib/session";
import { defaultGlobalInfo, loadStartupScript } from "@/lib/global-info";

const token = "0123456789abcdef".repeat(4);

afterEach(() => {
  sessionStorage.clear();
  history.replaceState(null, "", "/");
});

// The proofs as the program makes them, by another implementation of HMAC.
const proof = (secret: string, role: string, clientNonce: string, serverNonce: string) =>
  createHmac("sha256", Buffer.from(secret, "hex")).update(`quelb ${role}\n${clientNonce}\n${serverNonce}`).digest("hex");

describe("the session token", () => {
  it.each([
    ["/projects/?a=1#token=" + token, token, "/projects/?a=1"],
    ["/#token=" + token, token, "/"],
    ["/#token=" + token.toUpperCase(), null, "/#token=" + token.toUpperCase()],
    ["/#token=" + token.slice(1), null, "/#token=" + token.slice(1)],
    ["/#token=" + token + "&x=1", null, "/#token=" + token + "&x=1"],
    ["/#other", null, "/#other"],
  ])("from %s keeps %s and leaves the address %s", (address, kept, left) => {
    history.replaceState(null, "", address);
    adoptTokenFromAddress(location, history, sessionStorage);
    expect(sessionToken()).toBe(kept);
    expect(`${location.pathname}${location.search}${location.hash}`).toBe(left);
  });

  it("is forgotten for the tab with all the pages keep beside it", () => {
    sessionStorage.setItem("quelb-session", token);
    sessionStorage.setItem("log_toasts_shown", '["an error of the program"]');
    forgetSession();
    expect(sessionToken()).toBeNull();
    expect(sessionStorage.length).toBe(0);
  });
});

describe("the sign-in", () => {
  // The same case as the program's tests hold (app/server/tests/protocol_test.cpp).
  it("makes the proofs that the program makes", async () => {
    const [c, s] = ["c".repeat(64), "5".repeat(64)];
    expect(await sessionProof(token, "program", c, s)).toBe("2e5b0e941134397180c30723b4f89d37ce264f000196e3b15bb087039ad44282");
    expect(await sessionProof(token, "page", c, s)).toBe("6b5c507463136a67559a33120e7ef4d9227737ab6ae179fd8ccbb7a0d85cddd1");
  });

  it("offers a fresh nonce on every connection and nothing of the secret", () => {
    sessionStorage.setItem("quelb-session", token);
    const [first, second] = [beginSignIn()!, beginSignIn()!];
    expect(first.protocols).toEqual(["quelb", expect.stringMatching(/^quelb-hello\.[0-9a-f]{64}$/)]);
    expect(second.protocols[1]).not.toBe(first.protocols[1]);
    expect(first.protocols.join()).not.toContain(token);
  });

  it.each([
    ["no secret in the tab", null],
    ["a secret that is not one", "xyz"],
    ["a secret cut short", token.slice(2)],
  ])("cannot begin with %s", (_what, stored) => {
    if (stored !== null) sessionStorage.setItem("quelb-session", stored);
    expect(beginSignIn()).toBeNull();
  });

  it("answers a hello that proves the secret with the page's proof, and no other", async () => {
    const signIn = beginSignIn(token)!;
    const c = signIn.protocols[1].slice("quelb-hello.".length);
    const s = "ab".repeat(32);
    const right = proof(token, "program", c, s);
    const rows: [string, unknown, boolean][] = [
      ["the program's hello", { type: "hello", nonce: s, proof: right }, true],
      ["a proof by another secret", { type: "hello", nonce: s, proof: proof("f".repeat(64), "program", c, s) }, false],
      ["a proof for another nonce of the page", { type: "hello", nonce: s, proof: proof(token, "program", "0".repeat(64), s) }, false],
      ["a proof for another nonce of the program's", { type: "hello", nonce: "cd".repeat(32), proof: right }, false],
      ["the page's own proof sent back", { type: "hello", nonce: s, proof: proof(token, "page", c, s) }, false],
      ["a proof in capitals", { type: "hello", nonce: s, proof: right.toUpperCase() }, false],
      ["a proof cut short", { type: "hello", nonce: s, proof: right.slice(2) }, false],
      ["no proof", { type: "hello", nonce: s }, false],
      ["no nonce", { type: "hello", proof: right }, false],
      ["another message first", { type: "event", event: "log", payload: null }, false],
      ["no object", "hello", false],
      ["nothing readable", null, false],
    ];
    for (const [what, hello, accepted] of rows) {
      const answer = await signIn.answer(hello);
      expect(answer, what).toEqual(accepted ? { type: "sign-in", proof: proof(token, "page", c, s) } : null);
    }
  });
});

describe("the start-up information", () => {
  const script = `globalThis.brumoGlobalInfo = ${JSON.stringify({ ...defaultGlobalInfo, language: "ja" })}`;

  it.each([
    ["the program's script", script, "ja"],
    ["no script", null, undefined],
    ["something else", "alert(1)", undefined],
  ])("reads %s", async (_name, text, language) => {
    sessionStorage.setItem("quelb-session", token);
    const read = vi.fn(async () => text);
    const global = {} as typeof globalThis;
    await loadStartupScript(global, read);
    expect(read).toHaveBeenCalledOnce();
    expect(global.brumoGlobalInfo?.language).toBe(language);
  });

  it("asks nothing without a session", async () => {
    const read = vi.fn();
    const global = {} as typeof globalThis;
    await loadStartupScript(global, read);
    expect(read).not.toHaveBeenCalled();
    expect(global.brumoGlobalInfo).toBeUndefined();
  });
});
