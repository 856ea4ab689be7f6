// Every user setting: Unity Hub and the editors, default Unity arguments,
// folders, backups, packages, appearance, the data files, updates and the
// link scheme, and what the program runs on. Values live in the program; the
// page changes the cached record first and reads it again afterwards.

import { useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { Card } from "@/components/ui/card";
import { Loading } from "@/components/Loading";
import { PageColumn, PageHeaderBar, PageName } from "@/components/PageLayout";
import { ScrollPageContainer } from "@/components/ScrollPageContainer";
import { SETTINGS_KEY } from "@/components/common-setting-parts";
import { commands } from "@/lib/bindings";
import type { UiEnvironmentSettings } from "@/lib/bindings-types";
import { useOnce } from "@/lib/hooks";
import { tc, tt } from "@/lib/i18n";
import { queryClient } from "@/lib/query-client";
import { reportThrownError } from "@/lib/toast";
import { DefaultUnityArgumentsCard, UnityHubCard, UnityInstallationsCard } from "@/components/settings/unity-cards";
import { BackupCard, PackagesCard, ProjectPathCard } from "@/components/settings/folder-cards";
import { AppearanceCard, FilesCard, ProductCard, SystemInformationCard } from "@/components/settings/program-cards";

export function Page() {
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
  return (
    <>
      <UnityHubCard settings={settings} onPicked={reloadFromHub} />
      <UnityInstallationsCard settings={settings} reloading={reloading} onReload={reloadFromHub} />
      <DefaultUnityArgumentsCard settings={settings} />
      <ProjectPathCard settings={settings} />
      <BackupCard settings={settings} />
      <PackagesCard settings={settings} />
      <AppearanceCard />
      <FilesCard />
      <ProductCard settings={settings} />
      <SystemInformationCard />
    </>
  );
}
