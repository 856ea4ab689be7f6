// The start-up information the program hands the page through /global-info.js.
// Read once, before the page first draws; the page keeps the record for its
// whole life, and later changes of language or theme act on the
// document directly.
//
// The script asks for the session's token, which a script element cannot
// show, so the page fetches it with the token and reads the record the
// script would set: its text is "globalThis.brumoGlobalInfo = " and the
// record in JSON, nothing else.

import { sessionHeaders, sessionToken } from "@/lib/session";

export interface GlobalInfo {
  language: string;
  theme: string;
  version: string | null;
  commitHash: string | null;
  osType: string;
  arch: string;
  osInfo: string;
  webviewVersion: string;
  appData: string;
  defaultUnityArguments: string[];
  vpmHomeFolder: string;
  checkForUpdates: boolean;
  shouldInstallDeepLink: boolean;
}

export const defaultGlobalInfo: GlobalInfo = {
  language: "en",
  theme: "system",
  version: null,
  commitHash: null,
  osType: "WindowsNT",
  arch: "x86_64",
  osInfo: "unknown OS",
  webviewVersion: "unknown",
  appData: "",
  defaultUnityArguments: [],
  vpmHomeFolder: "",
  checkForUpdates: false,
  shouldInstallDeepLink: false,
};

declare global {
  // eslint-disable-next-line no-var
  var brumoGlobalInfo: GlobalInfo | undefined;
}

// Exported for the tests; the page uses the record below.
export function readGlobalInfo(global: typeof globalThis, root: HTMLElement): GlobalInfo {
  if ("brumoGlobalInfo" in global) {
    console.log("found brumoGlobalInfo!");
    // Used as supplied: fields the program left out are not filled in.
    const info = global.brumoGlobalInfo as GlobalInfo;
    root.setAttribute("lang", info.language);
    root.setAttribute("class", info.theme);
    return info;
  }
  return { ...defaultGlobalInfo };
}

const SCRIPT_PREFIX = "globalThis.brumoGlobalInfo = ";

// Sets globalThis.brumoGlobalInfo from the program's script; leaves it unset
// when the page has no session or the program refuses or mangles the script.
// Exported for the tests.
export async function loadStartupScript(global: typeof globalThis, fetcher: typeof fetch): Promise<void> {
  if (global.brumoGlobalInfo !== undefined || !sessionToken()) return;
  try {
    const response = await fetcher("/global-info.js", { cache: "no-store", headers: sessionHeaders() });
    if (!response.ok) return;
    const text = await response.text();
    if (!text.startsWith(SCRIPT_PREFIX)) return;
    global.brumoGlobalInfo = JSON.parse(text.slice(SCRIPT_PREFIX.length)) as GlobalInfo;
  } catch (error) {
    console.error("the start-up information could not be read", error);
  }
}

// The page's record, filled in once the program has answered; the page waits
// for that before it first draws (main.tsx), and every module reads the record
// while drawing or later. The rest of the page's code runs meanwhile.
const globalInfo = { ...defaultGlobalInfo };

export const globalInfoRead: Promise<void> = loadStartupScript(globalThis, globalThis.fetch?.bind(globalThis)).then(() => {
  const info = readGlobalInfo(globalThis, document.documentElement);
  for (const key of Object.keys(globalInfo)) delete (globalInfo as Partial<GlobalInfo>)[key as keyof GlobalInfo];
  Object.assign(globalInfo, info);
});

export default globalInfo as GlobalInfo;

export function getGlobalInfo(): GlobalInfo {
  return globalInfo;
}

export function pathSeparator(info: GlobalInfo = globalInfo): string {
  return info.osType === "WindowsNT" ? "\\" : "/";
}
