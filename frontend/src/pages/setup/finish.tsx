import { beforeFinish, SetupPageBase } from "@/components/setup-page";
import globalInfo from "@/lib/global-info";
import { tc } from "@/lib/i18n";

export function Page() {
  return (
    <SetupPageBase
      heading={tc("setup:finish:heading")}
      Body={Body}
      nextPage="/projects"
      prevPage={beforeFinish(globalInfo.shouldInstallDeepLink)}
      nextContent={tc("setup:finish:next")}
      pageId={null}
    />
  );
}

function Body() {
  return <p className="text-xl text-center whitespace-normal">{tc("setup:finish:description")}</p>;
}
