// Adding a whole list of repositories read from a file: previewed, downloaded, then confirmed; nothing is
// written before the last step.

import { useRef, useState, type ReactNode } from "react";
import { Accordion as AccordionPrimitive } from "radix-ui";
import { ChevronDown } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Progress } from "@/components/ui/progress";
import { REPOSITORIES_INFO_KEY } from "@/components/package-table/repository-visibility";
import { commands } from "@/lib/bindings";
import type { ImportDownloadResult, UiRepositoryDescriptor } from "@/lib/bindings-types";
import { callAsyncCommand, CANCELLED } from "@/lib/call-async-command";
import { cn } from "@/lib/cn";
import { DialogFooter, DialogTitle, openDialog, type DialogContext } from "@/lib/dialog";
import { useOnce } from "@/lib/hooks";
import { breakAfterSlashes, SlashBreaks, tc, tt } from "@/lib/i18n";
import { packageDisplayName } from "@/lib/package-rows";
import { queryClient } from "@/lib/query-client";
import { toastSuccess } from "@/lib/toast";

function shownDescriptor(repository: UiRepositoryDescriptor): ReactNode {
  return Object.keys(repository.headers).length > 0
    ? tc("vpm repositories:dialog:repository with headers", { repoUrl: repository.url })
    : breakAfterSlashes(repository.url);
}

function ImportPreview({
  repositories,
  unparsable,
  dialog,
}: {
  repositories: UiRepositoryDescriptor[];
  unparsable: string[];
  dialog: DialogContext<boolean>;
}) {
  return (
    <>
      <DialogTitle>{tc("vpm repositories:button:import repositories")}</DialogTitle>
      {/* The lines of a file anyone can hand over: each wraps where it must. */}
      <div className="max-h-[50vh] overflow-y-auto wrap-anywhere">
        <SlashBreaks value>
          <p>{tc("vpm repositories:dialog:confirm repository list")}</p>
          <ul className="list-disc pl-6" data-testid="import-list">
            {repositories.map((repository, index) => (
              <li key={index}>{shownDescriptor(repository)}</li>
            ))}
          </ul>
          {unparsable.length > 0 && (
            <>
              <p>{tc("vpm repositories:dialog:unparsable lines list")}</p>
              <ul className="list-disc pl-6" data-testid="unparsable-lines">
                {unparsable.map((line, index) => (
                  <li key={index} className="whitespace-pre-wrap">
                    {line}
                  </li>
                ))}
              </ul>
            </>
          )}
        </SlashBreaks>
      </div>
      <DialogFooter>
        <Button onClick={() => dialog.close(false)}>{tc("general:button:cancel")}</Button>
        <Button onClick={() => dialog.close(true)}>{tc("vpm repositories:dialog:button:continue importing repositories")}</Button>
      </DialogFooter>
    </>
  );
}

function ImportDownloading({
  repositories,
  dialog,
}: {
  repositories: UiRepositoryDescriptor[];
  dialog: DialogContext<ImportDownloadResult | typeof CANCELLED>;
}) {
  const [downloaded, setDownloaded] = useState(0);
  const cancel = useRef<() => Promise<void>>(async () => {});
  useOnce(() => {
    const [cancelCall, result] = callAsyncCommand(commands.environmentImportDownloadRepositories, { repositories }, (n: number) =>
      setDownloaded(n),
    );
    cancel.current = cancelCall;
    result.then(
      (value) => dialog.close(value),
      (error) => dialog.error(error),
    );
  });
  return (
    <>
      <DialogTitle>{tc("vpm repositories:button:import repositories")}</DialogTitle>
      <p>{tc("vpm repositories:dialog:downloading repositories...")}</p>
      <Progress value={downloaded} max={repositories.length} label={tt("vpm repositories:dialog:downloading repositories...")} />
      <p className="text-center">{tc("vpm repositories:dialog:downloaded n/m", { downloaded, totalCount: repositories.length })}</p>
      <DialogFooter>
        <Button onClick={() => void cancel.current()}>{tc("general:button:cancel")}</Button>
      </DialogFooter>
    </>
  );
}

function ImportConfirm({ pairs, dialog }: { pairs: ImportDownloadResult; dialog: DialogContext<boolean> }) {
  return (
    <>
      <DialogTitle>{tc("vpm repositories:button:import repositories")}</DialogTitle>
      <p>{tc("vpm repositories:dialog:confirm packages list")}</p>
      <div className="max-h-[50vh] overflow-y-auto wrap-anywhere">
        <SlashBreaks value>
          <AccordionPrimitive.Root type="single" collapsible>
            {pairs.map(([repository, result], index) => {
              const failed = result.type !== "Success";
              return (
                <AccordionPrimitive.Item key={index} value={String(index)} className={cn("border-b", failed && "text-destructive")}>
                  <AccordionPrimitive.Header>
                    <AccordionPrimitive.Trigger className="group flex w-full items-center justify-between py-2 text-left">
                      {shownDescriptor(repository)}
                      <ChevronDown className="size-4 shrink-0 transition-transform group-data-[state=open]:rotate-180" />
                    </AccordionPrimitive.Trigger>
                  </AccordionPrimitive.Header>
                  <AccordionPrimitive.Content className="pb-2">
                    {result.type === "Duplicated" && tc("vpm repositories:dialog:download error:duplicated")}
                    {result.type === "DownloadError" && tc("vpm repositories:dialog:download error:download error")}
                    {result.type === "Success" && (
                      <ul className="list-disc pl-6">
                        {result.value.packages.map((pkg) => (
                          <li key={pkg.name}>{packageDisplayName(pkg)}</li>
                        ))}
                      </ul>
                    )}
                  </AccordionPrimitive.Content>
                </AccordionPrimitive.Item>
              );
            })}
          </AccordionPrimitive.Root>
        </SlashBreaks>
      </div>
      <DialogFooter>
        <Button onClick={() => dialog.close(false)}>{tc("general:button:cancel")}</Button>
        <Button autoFocus onClick={() => dialog.close(true)}>
          {tc("vpm repositories:button:add repositories")}
        </Button>
      </DialogFooter>
    </>
  );
}

// The repositories of an import that are added: those downloaded anew.
export function importSelection(pairs: ImportDownloadResult): UiRepositoryDescriptor[] {
  return pairs
    .map(([repository, result]) => {
      if (result.type === "BadUrl") throw new Error("BadUrl should not be here");
      return result.type === "Success" ? repository : null;
    })
    .filter((r): r is UiRepositoryDescriptor => r !== null);
}

// Failures end the flow and reach the caller, which shows them.
export async function importRepositoriesFlow(): Promise<void> {
  const picked = await commands.environmentImportRepositoryPick();
  if (picked.type === "NoFilePicked") return;
  using dialog = openDialog();
  const proceed = await dialog.ask(ImportPreview, {
    repositories: picked.repositories,
    unparsable: picked.unparsable_lines,
  });
  if (!proceed) return;
  const pairs = await dialog.ask(ImportDownloading, { repositories: picked.repositories });
  if (pairs === CANCELLED) return;
  const selection = importSelection(pairs);
  const add = await dialog.ask(ImportConfirm, { pairs });
  if (!add) return;
  dialog.replace(
    <>
      <DialogTitle>{tc("vpm repositories:button:import repositories")}</DialogTitle>
      <p>{tc("vpm repositories:dialog:adding repositories...")}</p>
    </>,
  );
  await commands.environmentImportAddRepositories({ repositories: selection });
  toastSuccess(tc("vpm repositories:toast:repository added"));
  dialog.close();
  await queryClient.invalidateQueries({ queryKey: REPOSITORIES_INFO_KEY });
}
