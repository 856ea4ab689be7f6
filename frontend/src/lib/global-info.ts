// The start-up information the program hands the page: the program's
// "/global-info.js" script. Read once, before the page first draws; the page
// keeps the record for its whole life, and later changes of language or theme
// act on the document directly.
//
// The script is for the signed-in page alone, so the program hands its text
// over on the page's connection once the page has signed in there
// (transport.ts), and the page reads the record the script would set: its text
// is "globalThis.brumoGlobalInfo = " and the record in JSON, nothing else.

import { getTransport } from "@/lib/connection";
import { sessionToken } from "@/lib/session";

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

// Sets globalThis.brumoGlobalInfo from the program's script, which `read`
// gives; leaves it unset when the page has no session or there is no script
// or a mangled one. Exported for the tests.
export async function loadStartupScript(global: typeof globalThis, read: () => Promise<string | null>): Promise<void> {
  if (global.brumoGlobalInfo !== undefined || !sessionToken()) return;
  try {
    const text = await read();
    if (!text?.startsWith(SCRIPT_PREFIX)) return;
    global.brumoGlobalInfo = JSON.parse(text.slice(SCRIPT_PREFIX.length)) as GlobalInfo;
  } catch (error) {
    console.error("the start-up information could not be read", error);
  }
}

// The page's record, filled in once the program has answered; the page waits
// for that before it first draws (main.tsx), and every module reads the record
// while drawing or later. The rest of the page's code runs meanwhile.
const globalInfo = { ...defaultGlobalInfo };

export const globalInfoRead: Promise<void> = loadStartupScript(globalThis, () => getTransport().startupScript()).then(() => {
  const info = readGlobalInfo(globalThis, document.documentElement);
  for (const key of Object.keys(globalInfo)) delete (globalInfo as Partial<GlobalInfo>)[key as keyof GlobalInfo];
  Object.assign(globalInfo, info);
});

export default globalInfo;

export function getGlobalInfo(): GlobalInfo {
  return globalInfo;
}

export function pathSeparator(info: GlobalInfo = globalInfo): string {
  return info.osType === "WindowsNT" ? "\\" : "/";
}
