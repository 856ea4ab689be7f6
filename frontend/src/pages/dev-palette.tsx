// One sample of each common control, for styling work. Reached only by its
// address; its texts are fixed English on purpose.

import { Button, type ButtonVariant } from "@/components/ui/button";
import { Card } from "@/components/ui/card";
import { Checkbox } from "@/components/ui/checkbox";
import { Input } from "@/components/ui/input";
import { Select, SelectContent, SelectGroup, SelectItem, SelectLabel, SelectTrigger, SelectValue } from "@/components/ui/select";
import { PageColumn, PageHeaderBar, PageName } from "@/components/PageLayout";
import { ScrollableCardTable } from "@/components/ScrollableCardTable";
import { ScrollPageContainer } from "@/components/ScrollPageContainer";
import { tc } from "@/lib/i18n";
import { toastError, toastInfo, toastNormal, toastSuccess, toastWarning } from "@/lib/toast";

const BUTTONS: [ButtonVariant, string][] = [
  ["default", "Normal"],
  ["destructive", "Destructive"],
  ["success", "Success"],
  ["info", "Info"],
  ["outline-success", "Outline Success"],
  ["ghost", "Ghost"],
  ["ghost-destructive", "Ghost Destructive"],
];

const UNITY_ROWS = ["2019.4.31f1", "2022.3.22f1"];

export function Page() {
  return (
    <PageColumn className="h-full">
      <PageHeaderBar leading={<PageName>UI Palette (dev only)</PageName>} />
      <ScrollPageContainer>
        <div className="flex flex-col gap-3">
          <Card className="p-4 flex flex-col gap-2">
            <h2>File Selector</h2>
            <div className="flex gap-2">
              <Input disabled value="/some/path/field" readOnly />
              <Button>Select</Button>
            </div>
          </Card>
          <Card className="p-4 flex flex-col gap-2">
            <div className="flex items-center gap-2">
              <h2 className="grow">Table</h2>
              <Button size="sm">Add Unity</Button>
            </div>
            <ScrollableCardTable>
              <thead>
                <tr>
                  <th className="px-2">Version</th>
                  <th className="px-2">Path</th>
                  <th className="px-2">Source</th>
                </tr>
              </thead>
              <tbody>
                {UNITY_ROWS.map((version) => (
                  <tr key={version} className="even:bg-secondary/30">
                    <td className="px-2">{version}</td>
                    <td className="px-2">{`/Applications/Unity/Hub/Editor/${version}/Unity.app/Contents/MacOS/Unity`}</td>
                    <td className="px-2">Unity Hub</td>
                  </tr>
                ))}
              </tbody>
            </ScrollableCardTable>
          </Card>
          <Card className="p-4 flex flex-col gap-2">
            <h2>Dropdown Selector</h2>
            <label className="flex items-center gap-2">
              <span>Selector</span>
              <Select defaultValue="default">
                <SelectTrigger className="w-auto min-w-40">
                  <SelectValue />
                </SelectTrigger>
                <SelectContent>
                  <SelectItem value="default">Option 0</SelectItem>
                  <SelectItem value="zip-store">Option 1</SelectItem>
                  <SelectGroup>
                    <SelectLabel>Select Label</SelectLabel>
                    <SelectItem value="zip-fast">Option 2</SelectItem>
                    <SelectItem value="zip-best">Option3</SelectItem>
                  </SelectGroup>
                </SelectContent>
              </Select>
            </label>
          </Card>
          <Card className="p-4 flex flex-col gap-2">
            <p>Some Description Here</p>
            <label className="flex items-center gap-2">
              <Checkbox />
              Checkbox
            </label>
          </Card>
          <Card className="p-4 flex flex-col gap-2">
            <h2>Buttons</h2>
            <div className="flex flex-wrap gap-2">
              {BUTTONS.map(([variant, label]) => (
                <Button key={variant} variant={variant}>
                  {label}
                </Button>
              ))}
            </div>
          </Card>
          <Card className="p-4 flex flex-col gap-2">
            <h2>Toasts</h2>
            <div className="flex flex-wrap gap-2">
              <Button onClick={() => toastNormal("Normal Toast Body")}>Normal</Button>
              <Button variant="destructive" onClick={() => toastError("Error Toast Body")}>
                Error
              </Button>
              <Button variant="warning" onClick={() => toastWarning("Warning Toast Body")}>
                Warning
              </Button>
              <Button variant="success" onClick={() => toastSuccess("Success Toast Body")}>
                Success
              </Button>
              <Button variant="info" onClick={() => toastInfo("Info Toast Body")}>
                Info
              </Button>
              <Button variant="info" onClick={() => toastInfo(tc("settings:toast:diz scheme installed"))}>
                Info with html inside
              </Button>
            </div>
          </Card>
        </div>
      </ScrollPageContainer>
    </PageColumn>
  );
}
