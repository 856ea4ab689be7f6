// The start-up information the program hands the page through /global-info.js,
// a classic script that runs before any module. Read once; the page keeps the
// record for its whole life, and later changes of language or theme act on the
// document directly.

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

const globalInfo: GlobalInfo = readGlobalInfo(globalThis, document.documentElement);

export default globalInfo;

export function getGlobalInfo(): GlobalInfo {
  return globalInfo;
}

export function pathSeparator(info: GlobalInfo = globalInfo): string {
  return info.osType === "WindowsNT" ? "\\" : "/";
}
