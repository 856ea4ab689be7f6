import { FilePathField, ProjectPathWarnings } from "@/components/common-setting-parts";
import { pickWithToasts, SetupPageBase } from "@/components/setup-page";
import { commands } from "@/lib/bindings";
import type { UiEnvironmentSettings } from "@/lib/bindings-types";
import { tc, useText } from "@/lib/i18n";

export function Page() {
  return (
    <SetupPageBase
      heading={tc("setup:project-path:heading")}
      Body={Body}
      nextPage="/setup/backups"
      prevPage="/setup/unity-hub"
      pageId="ProjectPath"
    />
  );
}

function Body({ environment }: { environment: UiEnvironmentSettings }) {
  const label = useText("setup:project-path:heading");
  return (
    <>
      <p className="whitespace-normal">{tc("setup:project-path:description")}</p>
      <FilePathField
        path={environment.default_project_path}
        label={label}
        pick={() => void pickWithToasts(commands.environmentPickProjectDefaultPath, "settings:toast:default project path updated")}
        withOpen={false}
      />
      <ProjectPathWarnings projectPath={environment.default_project_path} />
    </>
  );
}
