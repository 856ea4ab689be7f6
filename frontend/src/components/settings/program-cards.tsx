// The settings page's cards of the program itself: its look, its data files, updates and links, and what it runs on.

import { type ReactNode } from "react";
import { Link } from "@tanstack/react-router";
import { Button } from "@/components/ui/button";
import { Checkbox } from "@/components/ui/checkbox";
import { UpdateDialog } from "@/components/UpdateDialog";
import { issueReportUrl } from "@/components/ErrorPage";
import { AppearanceSettings, setSettingsField, SettingCheckbox } from "@/components/common-setting-parts";
import { commands } from "@/lib/bindings";
import type { OpenOptions, UiEnvironmentSettings } from "@/lib/bindings-types";
import { showDialog } from "@/lib/dialog";
import globalInfo from "@/lib/global-info";
import { tc } from "@/lib/i18n";
import { reportThrownError, toastNormal, toastSuccess } from "@/lib/toast";
import { SettingCard } from "@/components/settings/setting-card";

export function AppearanceCard() {
  return (
    <SettingCard title={tc("settings:appearance")}>
      <AppearanceSettings />
    </SettingCard>
  );
}

const DATA_FILES: [key: string, relative: string, ifNotExists: OpenOptions][] = [
  ["settings:button:open settings.json", "settings.json", "ErrorIfNotExists"],
  ["settings:button:open gui config.json", "brumo/gui-config.json", "ErrorIfNotExists"],
  ["settings:button:open logs", "brumo/gui-logs", "ErrorIfNotExists"],
  ["settings:button:open diz templates", "Templates", "CreateFolderIfNotExists"],
];

export function FilesCard() {
  return (
    <SettingCard title={tc("settings:files and directories")} description={tc("settings:files and directories:description")}>
      <div className="flex flex-row flex-wrap gap-2">
        {DATA_FILES.map(([key, relative, ifNotExists]) => (
          <Button
            key={key}
            className="normal-case"
            onClick={() =>
              void commands.utilOpen({ path: `${globalInfo.vpmHomeFolder}/${relative}`, ifNotExists }).catch(reportThrownError)
            }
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
    const response = await commands.utilCheckForUpdate({ onlyIfUpdatable: false });
    if (response === null) toastNormal(tc("check update:toast:no updates"));
    else await showDialog(UpdateDialog, { response });
  } catch (error) {
    reportThrownError(error);
  }
}

export function ProductCard({ settings }: { settings: UiEnvironmentSettings }) {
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
        <Button onClick={() => void commands.utilOpenUrl({ url: issueReportUrl() }).catch((error) => console.error(error))}>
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
            void setSettingsField("release_channel", channel, () => commands.environmentSetReleaseChannel({ releaseChannel: channel }));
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
                    commands.environmentSetUseQuelbForDizProtocol({ useQuelbForDizProtocol: c === true }),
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
      <p className="text-sm whitespace-normal">{tc("settings:licenses description", {}, { l: LicensesLink })}</p>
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

export function SystemInformationCard() {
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
            <dd className="text-muted-foreground">{value ?? ""}</dd>
          </div>
        ))}
      </dl>
    </SettingCard>
  );
}
