// The settings page's cards of Unity: Unity Hub, the known editors, and the arguments Unity is started with.

import { useRef, useState, type ReactNode } from "react";
import { RefreshCw } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Tooltip } from "@/components/ui/tooltip";
import { ScrollableCardTable, SpacerRow } from "@/components/ScrollableCardTable";
import { DisabledField, FilePathField, setSettingsField, SettingCheckbox } from "@/components/common-setting-parts";
import { UnityArgumentsSettings, useUnityArgumentsSettings } from "@/components/unity-arguments-settings";
import { commands } from "@/lib/bindings";
import type { UiEnvironmentSettings } from "@/lib/bindings-types";
import { cn } from "@/lib/cn";
import { DialogFooter, DialogTitle, showDialog, type DialogContext } from "@/lib/dialog";
import globalInfo from "@/lib/global-info";
import { breakAfterSlashes, tc, useText } from "@/lib/i18n";
import { reportThrownError } from "@/lib/toast";
import { useVirtualRows } from "@/lib/virtual-rows";
import { SettingCard, runPicker } from "@/components/settings/setting-card";

export function UnityHubCard({ settings, onPicked }: { settings: UiEnvironmentSettings; onPicked: () => Promise<void> }) {
  const pick = async () => {
    await runPicker(commands.environmentPickUnityHub, {
      invalid: "general:toast:invalid directory",
      success: "settings:toast:unity hub path updated",
    });
    await onPicked();
  };
  const label = useText("settings:unity hub path");
  return (
    <SettingCard title={tc("settings:unity hub path")}>
      <FilePathField
        path={settings.unity_hub}
        label={label}
        pick={() => void pick()}
        notFoundMessage={tc("settings:unity hub not found")}
        withOpen={false}
      />
    </SettingCard>
  );
}

export function UnityInstallationsCard({
  settings,
  reloading,
  onReload,
}: {
  settings: UiEnvironmentSettings;
  reloading: boolean;
  onReload: () => Promise<void>;
}) {
  const tooltip = tc("settings:tooltip:reload unity from unity hub");
  const loadingLabel = useText("general:loading...");
  return (
    <SettingCard
      title={tc("settings:unity installations")}
      trailing={
        <>
          {reloading && (
            <Tooltip content={tooltip}>
              <RefreshCw className="size-4 animate-spin" aria-label={loadingLabel} />
            </Tooltip>
          )}
          <Tooltip content={tooltip}>
            <Button size="sm" disabled={reloading} onClick={() => void onReload()}>
              {tc("settings:button:reload unity from unity hub")}
            </Button>
          </Tooltip>
          <Button
            size="sm"
            disabled={reloading}
            onClick={() =>
              void runPicker(commands.environmentPickUnity, {
                invalid: "settings:toast:not unity",
                alreadyAdded: "settings:toast:unity already added",
                success: "settings:toast:unity added",
              })
            }
          >
            {tc("settings:button:add unity")}
          </Button>
        </>
      }
    >
      <UnityTable unityPaths={settings.unity_paths} reloading={reloading} />
      <SettingCheckbox
        label={tc("settings:use legacy unity hub loading")}
        description={tc("settings:use legacy unity hub loading description")}
        checked={settings.unity_hub_access_method === "CallHub"}
        onChange={(c) => {
          const method = c ? "CallHub" : "ReadConfig";
          void setSettingsField("unity_hub_access_method", method, () =>
            commands.environmentSetUnityHubAccessMethod({ unityHubAccessMethod: method }),
          );
        }}
      />
    </SettingCard>
  );
}

// Rows kept drawn beyond each edge of the Unity list's viewport: a list of
// the usual length is drawn whole and scrolls without drawing anything, and
// only one of hundreds is drawn in part.
const UNITY_OVERSCAN = 40;

// A row's height (a path on one line) until rows have been measured.
const UNITY_ROW_HEIGHT = 37;

const unityKey = (entry: UiEnvironmentSettings["unity_paths"][number]) => entry;

// Hundreds of editors stay within the card: the list scrolls within a
// bounded height under its header, so the cards below it stay near, and only
// the rows in view are drawn.
function UnityTable({ unityPaths, reloading }: { unityPaths: UiEnvironmentSettings["unity_paths"]; reloading: boolean }) {
  const viewportRef = useRef<HTMLDivElement>(null);
  const bodyRef = useRef<HTMLTableSectionElement>(null);
  const rows = useVirtualRows(viewportRef, bodyRef, unityPaths, { overscan: UNITY_OVERSCAN, estimate: UNITY_ROW_HEIGHT, keyOf: unityKey });
  const drawn: ReactNode[] = [];
  for (let index = rows.start; index < rows.end; index++) {
    const [path, version, fromHub] = unityPaths[index];
    drawn.push(
      <tr key={path} className={cn(index % 2 === 1 && "bg-secondary/30")} aria-rowindex={index + 2}>
        <td className="px-2.5 py-1.5 wrap-anywhere">{version}</td>
        <td className="px-2.5 py-1.5 font-path wrap-anywhere">{breakAfterSlashes(path)}</td>
        <td className="px-2.5 py-1.5">{fromHub ? tc("settings:unity:source:unity hub") : tc("settings:unity:source:manual")}</td>
      </tr>,
    );
  }
  return (
    // Fixed widths: a long path wraps inside its column and leaves the source in view.
    <ScrollableCardTable
      className={cn("w-full min-h-[20vh] max-h-[60vh]", reloading && "opacity-50")}
      viewportRef={viewportRef}
      layout="fixed"
      tableProps={{ "aria-rowcount": unityPaths.length + 1 }}
    >
      <colgroup>
        <col className="w-44" />
        <col />
        <col className="w-36" />
      </colgroup>
      <thead className="sticky top-0 z-10 bg-card">
        <tr aria-rowindex={1}>
          <th className="px-2.5 py-1.5">{tc("settings:unity:version")}</th>
          <th className="px-2.5 py-1.5">{tc("settings:unity:path")}</th>
          <th className="px-2.5 py-1.5">{tc("general:source")}</th>
        </tr>
      </thead>
      {/* Only the rows in view are drawn, between two spacers that stand for the rest. */}
      <tbody ref={bodyRef}>
        <SpacerRow height={rows.before} columns={3} />
        {drawn}
        <SpacerRow height={rows.after} columns={3} />
      </tbody>
    </ScrollableCardTable>
  );
}

function DefaultUnityArgumentsDialog({ initial, dialog }: { initial: string[] | null; dialog: DialogContext<boolean> }) {
  const context = useUnityArgumentsSettings(initial, globalInfo.defaultUnityArguments);
  const [saving, setSaving] = useState(false);
  // A refused change is shown and undone by the setter; the dialog closes either way.
  const save = async () => {
    setSaving(true);
    const value = context.currentValue;
    dialog.close(
      await setSettingsField("default_unity_arguments", value, () =>
        commands.environmentSetDefaultUnityArguments({ defaultUnityArguments: value }),
      ),
    );
  };
  return (
    <>
      <DialogTitle>{tc("settings:dialog:default launch arguments")}</DialogTitle>
      <div className="max-h-[50vh] overflow-y-auto">
        <UnityArgumentsSettings context={context} />
      </div>
      <DialogFooter>
        <Button variant="destructive" onClick={() => dialog.close(false)}>
          {tc("general:button:cancel")}
        </Button>
        <Button disabled={context.hasError || saving} onClick={() => void save()}>
          {tc("general:button:save")}
        </Button>
      </DialogFooter>
    </>
  );
}

export function DefaultUnityArgumentsCard({ settings }: { settings: UiEnvironmentSettings }) {
  const shown = settings.default_unity_arguments ?? globalInfo.defaultUnityArguments;
  const label = useText("settings:default unity arguments");
  const edit = () => void showDialog(DefaultUnityArgumentsDialog, { initial: settings.default_unity_arguments }).catch(reportThrownError);
  return (
    <SettingCard
      title={tc("settings:default unity arguments")}
      trailing={
        <Button size="sm" onClick={edit}>
          {tc("general:button:edit")}
        </Button>
      }
      description={tc("settings:default unity arguments description")}
    >
      <div className="flex flex-col gap-1" data-testid="default-unity-arguments">
        {shown.map((argument, index) => (
          <DisabledField key={index} value={argument} label={label} />
        ))}
      </div>
    </SettingCard>
  );
}
