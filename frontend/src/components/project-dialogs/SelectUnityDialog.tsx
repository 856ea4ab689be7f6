// Choosing one of several editors of a project's Unity version.

import { useState } from "react";
import { Button } from "@/components/ui/button";
import { Checkbox } from "@/components/ui/checkbox";
import { DialogFooter, DialogTitle, type DialogContext } from "@/lib/dialog";
import { tc } from "@/lib/i18n";

export function SelectUnityDialog({
  unityVersions,
  supportKeepUsing = false,
  dialog,
}: {
  unityVersions: [string, string, boolean][];
  supportKeepUsing?: boolean;
  dialog: DialogContext<{ unityPath: string; keepUsingThisVersion: boolean } | null>;
}) {
  const [chosen, setChosen] = useState<string | null>(null);
  const [keep, setKeep] = useState(false);
  return (
    <>
      <DialogTitle>{tc("projects:dialog:select unity header")}</DialogTitle>
      <p>{tc("projects:dialog:multiple unity found")}</p>
      {supportKeepUsing && (
        <label className="flex items-center gap-2">
          <Checkbox checked={keep} onCheckedChange={(v) => setKeep(v === true)} />
          {tc("projects:dialog:keep using this version")}
        </label>
      )}
      <div role="radiogroup" className="flex flex-col gap-1">
        {unityVersions.map(([path, version]) => (
          <label key={path} className="flex items-center gap-2">
            <input type="radio" name="unity" checked={chosen === path} onChange={() => setChosen(path)} />
            {`${version} (${path})`}
          </label>
        ))}
      </div>
      <DialogFooter>
        <Button onClick={() => dialog.close(null)}>{tc("general:button:cancel")}</Button>
        <Button disabled={chosen === null} onClick={() => chosen && dialog.close({ unityPath: chosen, keepUsingThisVersion: keep })}>
          {tc("general:button:continue")}
        </Button>
      </DialogFooter>
    </>
  );
}
