// The settings page itself comes with its own change; until then it shows the
// appearance controls that every other page relies on.
import { Card } from "@/components/ui/card";
import { PageColumn, PageHeaderBar, PageName } from "@/components/PageLayout";
import { ScrollPageContainer } from "@/components/ScrollPageContainer";
import { GuiAnimationSwitch, GuiCompactSwitch, LanguageSelector, ThemeSelector } from "@/components/common-setting-parts";
import { tc } from "@/lib/i18n";

export function component() {
  return (
    <PageColumn>
      <PageHeaderBar leading={<PageName>{tc("settings")}</PageName>} />
      <ScrollPageContainer>
        <Card className="p-4 flex flex-col gap-2">
          <h2>{tc("settings:appearance")}</h2>
          <LanguageSelector />
          <ThemeSelector />
          <GuiAnimationSwitch />
          <GuiCompactSwitch />
        </Card>
      </ScrollPageContainer>
    </PageColumn>
  );
}
