// The licences list comes with its own change.
import { PageColumn, PageHeaderBar, PageName } from "@/components/PageLayout";

export function component() {
  return (
    <PageColumn>
      <PageHeaderBar leading={<PageName>Licenses</PageName>} />
    </PageColumn>
  );
}
