// Packages no version of which could be chosen, each with why, where the
// program could tell: a change, a new project or a migration that needs them
// stops here, and the user learns what to add or change.

import { CircleAlert } from "lucide-react";
import { Button } from "@/components/ui/button";
import type { MissingDependencies } from "@/lib/bindings-types";
import { DialogFooter, DialogTitle, showDialog, type DialogContext } from "@/lib/dialog";
import { tc } from "@/lib/i18n";
import { isMissingDependenciesError, type MissingDependenciesError } from "@/lib/package-changes";
import { reportThrownError } from "@/lib/toast";

export function MissingDependenciesDialog({
  dependencies,
  reasons,
  dialog,
}: {
  dependencies: MissingDependencies["dependencies"];
  reasons: MissingDependencies["reasons"];
  dialog: DialogContext<void>;
}) {
  return (
    <>
      <DialogTitle className="text-destructive flex items-center gap-2">
        <CircleAlert />
        {tc("projects:manage:dialog:missing dependencies")}
      </DialogTitle>
      <p>{tc("projects:manage:dialog:missing dependencies description")}</p>
      <ul className="list-disc pl-6 flex flex-col gap-1">
        {dependencies.map(([pkg, range], i) => {
          const reason = reasons[i];
          return (
            <li key={pkg}>
              {pkg}
              {" version "}
              {range}
              {reason && <p className="text-sm text-muted-foreground wrap-anywhere">{tc(reason.id, reason.args)}</p>}
            </li>
          );
        })}
      </ul>
      <DialogFooter>
        <Button onClick={() => dialog.close()}>{tc("general:button:close")}</Button>
      </DialogFooter>
    </>
  );
}

export function showMissingDependencies(error: MissingDependenciesError): Promise<void> {
  return showDialog(MissingDependenciesDialog, { dependencies: error.body.dependencies, reasons: error.body.reasons });
}

// A failed package operation of a flow: the packages it could not find in
// their dialog, which is all there is to say of them; any other failure on
// the console and as a toast (reportThrownError: the program's error log
// entry of an Unrecoverable one is its toast).
export async function showPackageFailure(error: unknown): Promise<void> {
  if (isMissingDependenciesError(error)) return showMissingDependencies(error);
  reportThrownError(error);
}
