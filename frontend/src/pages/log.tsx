// The page itself comes with its own change; until then it shows its name.
import { PageColumn, PageHeaderBar, PageName } from "@/components/PageLayout";
import { tc } from "@/lib/i18n";

export function component() {
  return (
    <PageColumn>
      <PageHeaderBar leading={<PageName>{tc("logs")}</PageName>} />
    </PageColumn>
  );
}
