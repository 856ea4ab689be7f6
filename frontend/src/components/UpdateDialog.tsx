import { useState } from "react";
import { Button } from "@/components/ui/button";
import { Progress } from "@/components/ui/progress";
import { LinkifiedText } from "@/components/LinkifiedText";
import { DialogDescription, DialogFooter, DialogTitle, type DialogContext } from "@/lib/dialog";
import { commands } from "@/lib/bindings";
import type { CheckForUpdateResponse, UpdateProgress } from "@/lib/bindings-types";
import { callAsyncCommand } from "@/lib/call-async-command";
import { localizedMessage, tc, tt } from "@/lib/i18n";
import globalInfo from "@/lib/global-info";

export const DOWNLOAD_PAGE_URL = "https://quelb.example/download";

// Downloads of unknown size fill the bar towards a typical size for the platform.
const ESTIMATED_SIZE: Record<string, number> = { WindowsNT: 6_000_000, Linux: 90_000_000, Darwin: 20_000_000 };

export type UpdateState =
  { state: "confirming" } | { state: "downloading"; downloaded: number; total: number } | { state: "waitingForRelaunch" };

export function applyUpdateProgress(current: UpdateState, progress: UpdateProgress, osType: string): UpdateState {
  if (current.state !== "downloading") return current;
  if (progress.type === "DownloadComplete") return { state: "waitingForRelaunch" };
  if (progress.total != null) {
    return { state: "downloading", downloaded: current.downloaded + progress.received, total: progress.total };
  }
  const total = ESTIMATED_SIZE[osType] ?? ESTIMATED_SIZE.WindowsNT;
  return { state: "downloading", downloaded: Math.min(current.downloaded + progress.received, total), total };
}

export function UpdateDialog({ response, dialog }: { response: CheckForUpdateResponse; dialog: DialogContext<boolean> }) {
  const [state, setState] = useState<UpdateState>({ state: "confirming" });

  const startUpdate = async () => {
    setState({ state: "downloading", downloaded: 0, total: 100 });
    const [, result] = callAsyncCommand(commands.utilInstallAndUpgrade, { version: response.version }, (progress: UpdateProgress) =>
      setState((current) => applyUpdateProgress(current, progress, globalInfo.osType)),
    );
    try {
      await result;
    } catch (error) {
      dialog.error(error);
    }
  };

  if (state.state === "downloading") {
    return (
      <>
        <DialogTitle>{tc("check update:dialog:title")}</DialogTitle>
        <p>{tc("check update:dialog:downloading...")}</p>
        <Progress value={state.downloaded} max={state.total} label={tt("check update:dialog:downloading...")} />
      </>
    );
  }
  if (state.state === "waitingForRelaunch") {
    return (
      <>
        <DialogTitle>{tc("check update:dialog:title")}</DialogTitle>
        <p>{tc("check update:dialog:relaunching...")}</p>
      </>
    );
  }

  const status = response.updater_status;
  const description =
    status === "Updatable" ? (
      tc("check update:dialog:new version description")
    ) : status === "NoPlatform" ? (
      tc("check update:dialog:new version no platform description")
    ) : status === "NotUpdatable" ? (
      tc("check update:dialog:new version not updatable description")
    ) : (
      <>
        {tc("check update:dialog:new version updater disabled base description")}
        <br />
        {localizedMessage(response.updater_disabled_messages, {
          localized: "check update:dialog:new version updater how to upgrade fallback",
        })}
      </>
    );
  return (
    <>
      <DialogTitle>{tc("check update:dialog:title")}</DialogTitle>
      <DialogDescription className="text-foreground space-y-2">
        <p>{description}</p>
        <p>
          {tc("check update:dialog:current version")} {response.current_version}
        </p>
        <p>
          {tc("check update:dialog:latest version")} {response.latest_version}
        </p>
        <h3>{tc("check update:dialog:changelog")}</h3>
        {/* Release notes may hold a link longer than the dialog is wide. */}
        <LinkifiedText className="wrap-anywhere" text={response.update_description ?? "no description is provided"} />
      </DialogDescription>
      <DialogFooter>
        <Button variant="destructive" onClick={() => dialog.close(false)}>
          {tc("check update:dialog:dismiss")}
        </Button>
        {(status === "NoPlatform" || status === "NotUpdatable") && (
          <Button onClick={() => void commands.utilOpenUrl({ url: DOWNLOAD_PAGE_URL })}>
            {tc("check update:dialog:open download page")}
          </Button>
        )}
        {status === "Updatable" && <Button onClick={() => void startUpdate()}>{tc("check update:dialog:update")}</Button>}
      </DialogFooter>
    </>
  );
}
