// Every user setting: Unity Hub and the editors, default Unity arguments,
// folders, backups, packages, appearance, the data files, updates and the
// link scheme, and what the program runs on. Values live in the program; the
// page changes the cached record first and reads it again afterwards.

import { useRef, useState, type ReactNode } from "react";
import { useQuery } from "@tanstack/react-query";
import { Link } from "@tanstack/react-router";
import { RefreshCw } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Card } from "@/components/ui/card";
import { Checkbox } from "@/components/ui/checkbox";
import { Tooltip } from "@/components/ui/tooltip";
import { Loading } from "@/components/Loading";
import { PageColumn, PageHeaderBar, PageName } from "@/components/PageLayout";
import { ScrollPageContainer } from "@/components/ScrollPageContainer";
import { ScrollableCardTable, SpacerRow } from "@/components/ScrollableCardTable";
import { UpdateDialog } from "@/components/UpdateDialog";
import { issueReportUrl } from "@/components/ErrorPage";
import {
  BackupFormatSelect,
  BackupPathWarnings,
  DisabledField,
  FilePathField,
  GuiAnimationSwitch,
  GuiCompactSwitch,
  LanguageSelector,
  ProjectPathWarnings,
  SETTINGS_KEY,
  setSettingsField,
  SettingCheckbox,
  SettingSelects,
  ThemeSelector,
} from "@/components/common-setting-parts";
import { UnityArgumentsSettings, useUnityArgumentsSettings } from "@/components/unity-arguments-settings";
import { commands } from "@/lib/bindings";
import type { AddWithPickerResult, OpenOptions, PickPathResult, PickResult, UiEnvironmentSettings } from "@/lib/bindings-types";
import { cn } from "@/lib/cn";
import { DialogFooter, DialogTitle, showDialog, type DialogContext } from "@/lib/dialog";
import globalInfo from "@/lib/global-info";
import { useOnce } from "@/lib/hooks";
import { breakAfterSlashes, tc, tt, useText } from "@/lib/i18n";
import { queryClient } from "@/lib/query-client";
import { reportThrownError, toastError, toastNormal, toastSuccess } from "@/lib/toast";
import { useVirtualRows } from "@/lib/virtual-rows";

const readSettingsAgain = () => queryClient.invalidateQueries({ queryKey: SETTINGS_KEY });

type PickAnswer = PickResult | PickPathResult | AddWithPickerResult;

// The toasts of a picker's answer; the record is read again whatever it was.
export async function runPicker(
  pick: () => Promise<PickAnswer>,
  texts: { invalid: string; success: string; alreadyAdded?: string },
): Promise<void> {
  try {
    const answer = await pick();
    const type = typeof answer === "string" ? answer : answer.type;
    switch (type) {
      case "NoFolderSelected":
        break;
      case "InvalidSelection":
        toastError(tc(texts.invalid));
        break;
      case "AlreadyAdded":
        if (texts.alreadyAdded === undefined) throw new Error(`unexpected picker answer: ${type}`);
        toastError(tc(texts.alreadyAdded));
        break;
      case "Successful":
        toastSuccess(tc(texts.success));
        break;
      default:
        throw new Error(`unexpected picker answer: ${String(type)}`);
    }
  } catch (error) {
    reportThrownError(error);
  } finally {
    await readSettingsAgain();
  }
}

export function component() {
  const settings = useQuery({ queryKey: SETTINGS_KEY, queryFn: commands.environmentGetSettings });
  // The root route's error page shows a failed first read.
  if (settings.data === undefined && settings.isError) throw settings.error;
  return (
    <PageColumn className="h-full">
      <PageHeaderBar leading={<PageName>{tc("settings")}</PageName>} />
      {settings.data === undefined ? (
        <Card className="p-4">
          <Loading loadingText={tt("general:loading...")} />
        </Card>
      ) : (
        <ScrollPageContainer>
          <div className="flex flex-col gap-3 compact:gap-2">
            <Settings settings={settings.data} />
          </div>
        </ScrollPageContainer>
      )}
    </PageColumn>
  );
}

function Settings({ settings }: { settings: UiEnvironmentSettings }) {
  const [reloading, setReloading] = useState(false);
  const reload = async (call: () => Promise<unknown>) => {
    setReloading(true);
    try {
      await call();
      await queryClient.refetchQueries({ queryKey: SETTINGS_KEY });
    } catch (error) {
      reportThrownError(error);
    } finally {
      setReloading(false);
    }
  };
  const reloadFromHub = () => reload(commands.environmentUpdateUnityPathsFromUnityHub);
  useOnce(() => void reload(commands.environmentWaitForUnityHubUpdate));
  const projectPathLabel = useText("settings:default project path");
  return (
    <>
      <UnityHubCard settings={settings} onPicked={reloadFromHub} />
      <UnityInstallationsCard settings={settings} reloading={reloading} onReload={reloadFromHub} />
      <DefaultUnityArgumentsCard settings={settings} />
      <SettingCard title={tc("settings:default project path")} description={tc("settings:default project path description")}>
        <FilePathField
          path={settings.default_project_path}
          label={projectPathLabel}
          pick={() =>
            void runPicker(commands.environmentPickProjectDefaultPath, {
              invalid: "general:toast:invalid directory",
              success: "settings:toast:default project path updated",
            })
          }
        />
        <ProjectPathWarnings projectPath={settings.default_project_path} />
      </SettingCard>
      <BackupCard settings={settings} />
      <PackagesCard settings={settings} />
      <SettingCard title={tc("settings:appearance")}>
        <SettingSelects>
          <LanguageSelector />
          <ThemeSelector />
        </SettingSelects>
        <GuiAnimationSwitch />
        <GuiCompactSwitch />
      </SettingCard>
      <FilesCard />
      <ProductCard settings={settings} />
      <SystemInformationCard />
    </>
  );
}

function SettingCard({
  title,
  trailing,
  description,
  children,
}: {
  title: ReactNode;
  trailing?: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
}) {
  return (
    <Card className="p-4 flex flex-col gap-2 shrink-0">
      <div className="flex flex-row flex-wrap items-center gap-2">
        <h2 className="font-bold grow">{title}</h2>
        {trailing}
      </div>
      {description && <p className="text-sm whitespace-normal">{description}</p>}
      {children}
    </Card>
  );
}

function UnityHubCard({ settings, onPicked }: { settings: UiEnvironmentSettings; onPicked: () => Promise<void> }) {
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
      <FilePathField path={settings.unity_hub} label={label} pick={() => void pick()} notFoundMessage={tc("settings:unity hub not found")} withOpen={false} />
    </SettingCard>
  );
}

function UnityInstallationsCard({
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
          void setSettingsField("unity_hub_access_method", method, () => commands.environmentSetUnityHubAccessMethod(method));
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

function DefaultUnityArgumentsDialog({
  initial,
  dialog,
}: {
  initial: string[] | null;
  dialog: DialogContext<boolean>;
}) {
  const context = useUnityArgumentsSettings(initial, globalInfo.defaultUnityArguments);
  const [saving, setSaving] = useState(false);
  // A refused change is shown and undone by the setter; the dialog closes either way.
  const save = async () => {
    setSaving(true);
    const value = context.currentValue;
    dialog.close(await setSettingsField("default_unity_arguments", value, () => commands.environmentSetDefaultUnityArguments(value)));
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

function DefaultUnityArgumentsCard({ settings }: { settings: UiEnvironmentSettings }) {
  const shown = settings.default_unity_arguments ?? globalInfo.defaultUnityArguments;
  const label = useText("settings:default unity arguments");
  const edit = () =>
    void showDialog(DefaultUnityArgumentsDialog, { initial: settings.default_unity_arguments }).catch(reportThrownError);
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

function BackupCard({ settings }: { settings: UiEnvironmentSettings }) {
  const setExclude = async (value: boolean) => {
    try {
      await commands.environmentSetExcludeVpmPackagesFromBackup(value);
      queryClient.setQueryData<UiEnvironmentSettings>(SETTINGS_KEY, (old) =>
        old ? { ...old, exclude_vpm_packages_from_backup: value } : old,
      );
    } catch (error) {
      reportThrownError(error);
    } finally {
      void readSettingsAgain();
    }
  };
  const pathLabel = useText("settings:backup:path");
  const formatLabel = useText("settings:backup:format");
  return (
    <SettingCard title={tc("projects:backup")}>
      <h3 className="font-bold">{tc("settings:backup:path")}</h3>
      <p className="text-sm whitespace-normal">{tc("settings:backup:path description")}</p>
      <FilePathField
        path={settings.project_backup_path}
        label={pathLabel}
        pick={() =>
          void runPicker(commands.environmentPickProjectBackupPath, {
            invalid: "general:toast:invalid directory",
            success: "settings:toast:backup path updated",
          })
        }
      />
      <BackupPathWarnings backupPath={settings.project_backup_path} />
      <h3 className="font-bold">{tc("settings:backup:format")}</h3>
      <p className="text-sm whitespace-normal">{tc("settings:backup:format description")}</p>
      <BackupFormatSelect backupFormat={settings.backup_format} label={formatLabel} />
      <SettingCheckbox
        label={tc("settings:backup:exclude vpm packages from backup")}
        description={tc("settings:backup:exclude vpm packages from backup description")}
        checked={settings.exclude_vpm_packages_from_backup}
        onChange={(c) => void setExclude(c)}
      />
    </SettingCard>
  );
}

export async function clearPackageCache() {
  try {
    await commands.environmentClearPackageCache();
    toastSuccess(tc("settings:toast:package cache cleared"));
  } catch (error) {
    reportThrownError(error);
  } finally {
    void queryClient.invalidateQueries({ queryKey: ["environmentPackages"] });
  }
}

function PackagesCard({ settings }: { settings: UiEnvironmentSettings }) {
  return (
    <SettingCard title={tc("settings:packages")}>
      <div>
        <Button onClick={() => void clearPackageCache()}>{tc("settings:clear package cache")}</Button>
      </div>
      <SettingCheckbox
        label={tc("settings:show prerelease")}
        description={tc("settings:show prerelease description")}
        checked={settings.show_prerelease_packages}
        onChange={(c) =>
          void setSettingsField("show_prerelease_packages", c, () => commands.environmentSetShowPrereleasePackages(c))
        }
      />
    </SettingCard>
  );
}

const DATA_FILES: [key: string, relative: string, ifNotExists: OpenOptions][] = [
  ["settings:button:open settings.json", "settings.json", "ErrorIfNotExists"],
  ["settings:button:open gui config.json", "brumo/gui-config.json", "ErrorIfNotExists"],
  ["settings:button:open logs", "brumo/gui-logs", "ErrorIfNotExists"],
  ["settings:button:open diz templates", "Templates", "CreateFolderIfNotExists"],
];

function FilesCard() {
  return (
    <SettingCard title={tc("settings:files and directories")} description={tc("settings:files and directories:description")}>
      <div className="flex flex-row flex-wrap gap-2">
        {DATA_FILES.map(([key, relative, ifNotExists]) => (
          <Button
            key={key}
            className="normal-case"
            onClick={() => void commands.utilOpen(`${globalInfo.vpmHomeFolder}/${relative}`, ifNotExists).catch(reportThrownError)}
          >
            {tc(key)}
          </Button>
        ))}
      </div>
    </SettingCard>
  );
}

async function checkForUpdate() {
  try {
    const response = await commands.utilCheckForUpdate(false);
    if (response === null) toastNormal(tc("check update:toast:no updates"));
    else await showDialog(UpdateDialog, { response });
  } catch (error) {
    reportThrownError(error);
  }
}

function ProductCard({ settings }: { settings: UiEnvironmentSettings }) {
  const useScheme = settings.use_quelb_for_diz_protocol;
  const installScheme = async () => {
    try {
      await commands.deepLinkInstallDiz();
      toastSuccess(tc("settings:toast:diz scheme installed"));
    } catch (error) {
      reportThrownError(error);
    }
  };
  return (
    <SettingCard title="QUELB">
      <div className="flex flex-row flex-wrap gap-2">
        {globalInfo.checkForUpdates && <Button onClick={() => void checkForUpdate()}>{tc("settings:check update")}</Button>}
        <Button onClick={() => void commands.utilOpenUrl(issueReportUrl()).catch((error) => console.error(error))}>
          {tc("settings:button:open issue")}
        </Button>
      </div>
      {globalInfo.checkForUpdates && (
        <SettingCheckbox
          label={tc("settings:receive beta updates")}
          description={tc("settings:beta updates description")}
          checked={settings.release_channel === "beta"}
          onChange={(c) => {
            const channel = c ? "beta" : "stable";
            void setSettingsField("release_channel", channel, () => commands.environmentSetReleaseChannel(channel));
          }}
        />
      )}
      {globalInfo.shouldInstallDeepLink && (
        <div>
          <div className="flex flex-row flex-wrap items-center gap-2">
            <label className="flex flex-row items-center gap-2">
              <Checkbox
                checked={useScheme}
                onCheckedChange={(c) =>
                  void setSettingsField("use_quelb_for_diz_protocol", c === true, () =>
                    commands.environmentSetUseQuelbForDizProtocol(c === true),
                  )
                }
              />
              {tc("settings:use quelb for diz scheme")}
            </label>
            <Button size="sm" disabled={!useScheme} onClick={() => void installScheme()}>
              {tc("settings:register diz scheme now")}
            </Button>
          </div>
          <p className="text-sm whitespace-normal text-muted-foreground">
            {tc(["settings:use diz scheme description", "settings:diz scheme description"])}
          </p>
        </div>
      )}
      <p className="text-sm whitespace-normal">
        {tc("settings:licenses description", {}, { l: LicensesLink })}
      </p>
    </SettingCard>
  );
}

function LicensesLink({ children }: { children?: ReactNode }) {
  return (
    <Link to="/settings/licenses" className="underline">
      {children}
    </Link>
  );
}

function SystemInformationCard() {
  const entries: [string, string | null][] = [
    ["settings:os", globalInfo.osInfo],
    ["settings:architecture", globalInfo.arch],
    ["settings:webview version", globalInfo.webviewVersion],
    ["settings:quelb version", globalInfo.version],
    ["settings:quelb commit hash", globalInfo.commitHash],
  ];
  return (
    <SettingCard title={tc("settings:system information")}>
      <dl className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-1">
        {entries.map(([key, value]) => (
          <div key={key} className="contents">
            <dt>{tc(key)}</dt>
            <dd className="opacity-50">{value ?? ""}</dd>
          </div>
        ))}
      </dl>
    </SettingCard>
  );
}
