import { PageColumn, PageHeaderBar, PageName } from "@/components/PageLayout";

export function component() {
  return (
    <PageColumn>
      <PageHeaderBar leading={<PageName>Developer Palette</PageName>} />
    </PageColumn>
  );
}
