import { AppearanceSettings } from "@/components/common-setting-parts";
import { SetupPageBase } from "@/components/setup-page";
import { tc } from "@/lib/i18n";

export function Page() {
  return (
    <SetupPageBase
      heading={tc("setup:entry:welcome")}
      Body={Body}
      nextPage="/setup/unity-hub"
      prevPage={null}
      pageId="Appearance"
      withoutSteps
    />
  );
}

function Body() {
  return (
    <>
      <p className="text-lg text-center">{tc("setup:entry:welcome description")}</p>
      <div className="h-2" />
      <p className="whitespace-normal">{tc("setup:appearance:description")}</p>
      <AppearanceSettings />
    </>
  );
}
