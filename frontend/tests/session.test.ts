// The session token: taken from the address once, kept per tab, shown only to
// the program's own requests.
import { afterEach, describe, expect, it, vi } from "vitest";
import { adoptTokenFromAddress, sessionHeaders, sessionSubprotocols, sessionToken } from "@/lib/session";
import { defaultGlobalInfo, loadStartupScript } from "@/lib/global-info";

const token = "0123456789abcdef".repeat(4);

afterEach(() => {
  sessionStorage.clear();
  history.replaceState(null, "", "/");
});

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

  it("is offered on the WebSocket and shown to the start-up script, and absent without a session", () => {
    expect(sessionSubprotocols()).toEqual(["quelb"]);
    expect(sessionHeaders()).toEqual({});
    sessionStorage.setItem("quelb-session", token);
    expect(sessionSubprotocols()).toEqual(["quelb", `quelb-session.${token}`]);
    expect(sessionHeaders()).toEqual({ Authorization: `Bearer ${token}` });
  });
});

describe("the start-up information", () => {
  const script = `globalThis.brumoGlobalInfo = ${JSON.stringify({ ...defaultGlobalInfo, language: "ja" })}`;

  it.each([
    ["the program's script", 200, script, "ja"],
    ["a refused session", 403, "Forbidden\n", undefined],
    ["something else", 200, "alert(1)", undefined],
  ])("reads %s", async (_name, status, body, language) => {
    sessionStorage.setItem("quelb-session", token);
    const fetcher = vi.fn(async () => new Response(body, { status }));
    const global = {} as typeof globalThis;
    await loadStartupScript(global, fetcher as unknown as typeof fetch);
    expect(fetcher).toHaveBeenCalledWith("/global-info.js", { cache: "no-store", headers: { Authorization: `Bearer ${token}` } });
    expect(global.brumoGlobalInfo?.language).toBe(language);
  });

  it("asks nothing without a session", async () => {
    const fetcher = vi.fn();
    const global = {} as typeof globalThis;
    await loadStartupScript(global, fetcher as unknown as typeof fetch);
    expect(fetcher).not.toHaveBeenCalled();
    expect(global.brumoGlobalInfo).toBeUndefined();
  });
});
