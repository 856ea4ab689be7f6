// Opening a project in Unity: finding its editor, offering the other release
// line or Unity Hub when it is missing, and choosing among several. Loaded
// with the first open (see OpenUnityButton).

import { Button } from "@/components/ui/button";
import { alternativeUnityVersion } from "@/components/project-dialogs/open-unity";
import { commands } from "@/lib/bindings";
import type { UiUnityVersions } from "@/lib/bindings-types";
import { DialogFooter, DialogTitle, showDialog, type DialogContext } from "@/lib/dialog";
import { tc } from "@/lib/i18n";
import { reportThrownError, toastError, toastNormal, toastThrownError } from "@/lib/toast";
import { parseUnityVersion } from "@/lib/version";

export async function startOpenUnity(projectPath: string, version: string | null, revision: string | null): Promise<void> {
  try {
    if (version === null) {
      toastError(tc("projects:toast:invalid project unity version"));
      return;
    }
    const [found, remembered] = await Promise.all([commands.environmentUnityVersions(), commands.projectGetUnityPath({ projectPath })]);
    let versions = found;
    const matching = (list: UiUnityVersions, v: string) => list.unity_paths.filter(([, text]) => text === v);
    let candidates = matching(versions, version);
    if (candidates.length === 0 && (await commands.environmentIsLoadingFromUnityHubInProgress())) {
      toastNormal(tc("projects:toast:loading unity from unity hub"));
      await commands.environmentWaitForUnityHubUpdate();
      versions = await commands.environmentUnityVersions();
      candidates = matching(versions, version);
    }
    if (candidates.length === 0) {
      const alternative = alternativeUnityVersion(version);
      const alternatives = matching(versions, alternative);
      if (alternatives.length > 0) {
        const china = parseUnityVersion(version)?.chinaIncrement == null;
        const use = await showDialog(OfferAlternativeDialog, { expected: version, found: alternative, china });
        if (!use) return;
        candidates = alternatives;
      } else if (revision) {
        await showDialog(UnityNotFoundDialog, { version, link: `unityhub://${version}/${revision}` });
        return;
      } else {
        toastError(tc("projects:toast:match version unity not found", { unity: version }));
        return;
      }
    }
    let unityPath: string;
    if (candidates.length === 1) {
      unityPath = candidates[0][0];
      if (remembered && remembered !== unityPath) void commands.projectSetUnityPath({ projectPath, unityPath: null }).catch(console.error);
    } else if (remembered && candidates.some(([path]) => path === remembered)) {
      unityPath = remembered;
    } else {
      // Loaded only when there is a choice to make: the project list draws without it.
      const { SelectUnityDialog } = await import("@/components/project-dialogs/SelectUnityDialog");
      const choice = await showDialog(SelectUnityDialog, { unityVersions: candidates, supportKeepUsing: true });
      if (choice === null) return;
      if (choice.keepUsingThisVersion) void commands.projectSetUnityPath({ projectPath, unityPath: choice.unityPath }).catch(console.error);
      unityPath = choice.unityPath;
    }
    if (await commands.projectOpenUnity({ projectPath, unityPath })) toastNormal(tc("projects:toast:opening unity..."));
    else toastError(tc("projects:toast:unity already running"));
  } catch (error) {
    reportThrownError(error);
  }
}

function OfferAlternativeDialog({
  expected,
  found,
  china,
  dialog,
}: {
  expected: string;
  found: string;
  china: boolean;
  dialog: DialogContext<boolean>;
}) {
  return (
    <>
      <DialogTitle>
        {tc(china ? "projects:dialog:unity not found but china found" : "projects:dialog:unity not found but international found")}
      </DialogTitle>
      <p>
        {china
          ? tc("projects:dialog:unity version of the project not found but china found", { expectedUnity: expected, chinaUnity: found })
          : tc("projects:dialog:unity version of the project not found but international found", {
              expectedUnity: expected,
              internationalUnity: found,
            })}
      </p>
      <DialogFooter>
        <Button onClick={() => dialog.close(true)}>
          {tc(china ? "projects:dialog:use china version" : "projects:dialog:use international version")}
        </Button>
        <Button onClick={() => dialog.close(false)}>{tc("general:button:close")}</Button>
      </DialogFooter>
    </>
  );
}

function UnityNotFoundDialog({ version, link, dialog }: { version: string; link: string; dialog: DialogContext<void> }) {
  return (
    <>
      <DialogTitle>{tc("projects:dialog:unity not found")}</DialogTitle>
      <p>{tc("projects:dialog:unity version of the project not found", { unity: version })}</p>
      <DialogFooter>
        <Button onClick={() => void commands.utilOpenUrlNocheck({ url: link }).catch(toastThrownError)}>
          {tc("projects:dialog:open unity hub")}
        </Button>
        <Button onClick={() => dialog.close()}>{tc("general:button:close")}</Button>
      </DialogFooter>
    </>
  );
}
