import { useId, useState } from "react";
import { Button } from "@/components/ui/button";
import { Checkbox } from "@/components/ui/checkbox";
import { DialogDescription, DialogFooter, DialogTitle, showDialog, type DialogContext } from "@/lib/dialog";
import { commands } from "@/lib/bindings";
import type { TemplateImportResult, UiImportDuplicated } from "@/lib/bindings-types";
import { formatDateTime } from "@/lib/dates";
import { queryClient } from "@/lib/query-client";
import { tc, tt } from "@/lib/i18n";
import { toastSuccess } from "@/lib/toast";

function refreshTemplates(): Promise<unknown> {
  return queryClient.refetchQueries({ queryKey: ["environmentProjectCreationInformation"] });
}

// Nothing imported is no success: the errors that said why are the only word.
const showImported = (count: number) => {
  if (count > 0) toastSuccess(tc("templates:toast:imported n templates", { count }));
};

export async function handleTemplateImportResult(result: TemplateImportResult): Promise<void> {
  await refreshTemplates();
  if (result.duplicates.length === 0) {
    showImported(result.imported);
    return;
  }
  const chosen = await showDialog(DuplicatedTemplatesDialog, { duplicates: result.duplicates });
  if (chosen.length === 0) {
    showImported(result.imported);
    return;
  }
  const overwritten = await commands.environmentImportTemplateOverride({ importOverride: chosen });
  await refreshTemplates();
  showImported(overwritten + result.imported);
}

// Ticked entries in answer order: those ticked from the start in list order,
// then those ticked again later in the order they were ticked.
export function toggleTicked(ticked: number[], index: number): number[] {
  return ticked.includes(index) ? ticked.filter((i) => i !== index) : [...ticked, index];
}

function DuplicatedTemplatesDialog({
  duplicates,
  dialog,
}: {
  duplicates: UiImportDuplicated[];
  dialog: DialogContext<UiImportDuplicated[]>;
}) {
  const [ticked, setTicked] = useState<number[]>(() => duplicates.map((_, i) => i));
  // Each check box is named by the template it updates.
  const nameId = useId();
  const date = (d: string | null) => (d == null ? tt("general:unknown date") : formatDateTime(d));
  return (
    <>
      <DialogTitle>{tc("templates:dialog:duplicated")}</DialogTitle>
      <DialogDescription>{tc("templates:dialog:confirm update templates")}</DialogDescription>
      <ul className="space-y-2">
        {duplicates.map((d, i) => (
          <li key={d.id} className="flex flex-row gap-2 items-start">
            <Checkbox
              checked={ticked.includes(i)}
              onCheckedChange={() => setTicked((t) => toggleTicked(t, i))}
              aria-labelledby={`${nameId}-${i}`}
            />
            {/* An imported name may hold no break at all; it must not push the dialog's button aside. */}
            <div className="min-w-0">
              <p id={`${nameId}-${i}`} className="wrap-anywhere">
                {d.existing_name === d.importing_name
                  ? tc("templates:dialog:template name", { name: d.existing_name })
                  : tc("templates:dialog:template name with name change", {
                      name: d.existing_name,
                      new_name: d.importing_name,
                    })}
              </p>
              <p className="text-sm">
                {tc("templates:dialog:confirm update information", {
                  new_update: date(d.importing_update_date),
                  old_update: date(d.existing_update_date),
                })}
              </p>
            </div>
          </li>
        ))}
      </ul>
      <DialogFooter>
        <Button onClick={() => dialog.close(ticked.map((i) => duplicates[i]))}>
          {tc("templates:dialog:button:override templates", { count: ticked.length })}
        </Button>
      </DialogFooter>
    </>
  );
}
