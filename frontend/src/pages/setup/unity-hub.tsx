import { useState } from "react";
import { ChevronDown, ChevronRight } from "lucide-react";
import { Button } from "@/components/ui/button";
import { FilePathField } from "@/components/common-setting-parts";
import { pickWithToasts, SETTINGS_KEY, SetupPageBase } from "@/components/setup-page";
import { commands } from "@/lib/bindings";
import type { UiEnvironmentSettings } from "@/lib/bindings-types";
import { tc, tt, useText } from "@/lib/i18n";
import { queryClient } from "@/lib/query-client";
import { reportThrownError } from "@/lib/toast";

export function Page() {
  return (
    <SetupPageBase
      heading={tc("setup:unity-hub:heading")}
      Body={Body}
      nextPage="/setup/project-path"
      prevPage="/setup/appearance"
      pageId="UnityHub"
      // The settings page waits for this read later; nothing reports it here.
      onFinish={() => commands.environmentUpdateUnityPathsFromUnityHub()}
    />
  );
}

const pickUnityHub = () => pickWithToasts(commands.environmentPickUnityHub, "settings:toast:unity hub path updated");

function HubPathField({ path }: { path: string }) {
  const label = useText("settings:unity hub path");
  return (
    <FilePathField
      path={path}
      label={label}
      pick={() => void pickUnityHub()}
      notFoundMessage={tc("settings:unity hub not found")}
      withOpen={false}
    />
  );
}

function Body({ environment }: { environment: UiEnvironmentSettings }) {
  const [helpOpen, setHelpOpen] = useState(false);
  const openDownloadPage = () =>
    void commands.utilOpenUrl({ url: tt("setup:unity-hub:unity hub link") }).catch((error: unknown) => {
      reportThrownError(error);
    });
  return (
    <>
      <p className="whitespace-normal">{tc("setup:unity-hub:description")}</p>
      {environment.unity_hub !== "" ? (
        <>
          <p className="text-muted-foreground">
            {tc("setup:unity-hub:using this unity hub")}
            {":"}
          </p>
          <HubPathField path={environment.unity_hub} />
        </>
      ) : (
        <>
          <div className="flex flex-row flex-wrap gap-2">
            <Button onClick={openDownloadPage}>{tc("setup:unity-hub:download unity hub from unity.com")}</Button>
            <Button onClick={() => void queryClient.invalidateQueries({ queryKey: SETTINGS_KEY })}>
              {tc("setup:unity-hub:recheck installation")}
            </Button>
          </div>
          <div>
            <button
              type="button"
              className="flex flex-row items-center gap-1 font-bold"
              aria-expanded={helpOpen}
              onClick={() => setHelpOpen((o) => !o)}
            >
              {helpOpen ? <ChevronDown className="size-4" /> : <ChevronRight className="size-4" />}
              {tc("setup:unity-hub:detection failed collapse")}
            </button>
            {helpOpen && (
              <div className="flex flex-col gap-2 mt-2">
                <p className="whitespace-normal">{tc("setup:unity-hub:detection failed description")}</p>
                <HubPathField path={environment.unity_hub} />
              </div>
            )}
          </div>
          <p className="text-destructive">{tc("setup:unity-hub:not found")}</p>
        </>
      )}
    </>
  );
}
