import { useQuery } from "@tanstack/react-query";
import { Checkbox } from "@/components/ui/checkbox";
import { optimisticUpdate } from "@/components/common-setting-parts";
import { SETTINGS_KEY, SetupPageBase } from "@/components/setup-page";
import { commands } from "@/lib/bindings";
import type { UiEnvironmentSettings } from "@/lib/bindings-types";
import { tc } from "@/lib/i18n";

export function Page() {
  return (
    <SetupPageBase
      heading={tc("setup:system-setting:heading")}
      Body={Body}
      nextPage="/setup/finish"
      prevPage="/setup/backups"
      pageId="SystemSetting"
    />
  );
}

function Body({ environment }: { environment: UiEnvironmentSettings }) {
  // A failed question leaves the warning hidden.
  const badHostname = useQuery({ queryKey: ["util_is_bad_hostname"], queryFn: commands.utilIsBadHostname, initialData: false });
  const change = (value: boolean) =>
    void optimisticUpdate<UiEnvironmentSettings>(
      SETTINGS_KEY,
      (old) => ({ ...old, use_quelb_for_diz_protocol: value }),
      () => commands.environmentSetUseQuelbForDizProtocol({ useQuelbForDizProtocol: value }),
    );
  return (
    <>
      <label className="flex flex-row items-center gap-2">
        <Checkbox checked={environment.use_quelb_for_diz_protocol} onCheckedChange={(c) => change(c === true)} />
        {tc("settings:use quelb for diz scheme")}
      </label>
      <p className="text-sm text-muted-foreground whitespace-normal">{tc("setup:system-setting:diz scheme description")}</p>
      {badHostname.data && <p className="text-warning whitespace-normal">{tc("setup:system-setting:hostname-with-non-ascii")}</p>}
    </>
  );
}
