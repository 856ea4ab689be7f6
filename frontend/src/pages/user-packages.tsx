// The user packages: package folders on the user's disk that the settings
// name as package sources. Adding goes through the program's folder picker;
// removing only takes the folder off the list, the folder stays.

import { Suspense, useRef, type ReactNode } from "react";
import { useQuery } from "@tanstack/react-query";
import { Dialog as DialogPrimitive } from "radix-ui";
import { CircleX } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Tooltip } from "@/components/ui/tooltip";
import { PageColumn, PageHeaderBar } from "@/components/PageLayout";
import { ScrollableCardTable, SpacerRow } from "@/components/ScrollableCardTable";
import { TabSelector } from "@/components/TabSelector";
import { commands } from "@/lib/bindings";
import type { UiUserPackage } from "@/lib/bindings-types";
import { cn } from "@/lib/cn";
import { DialogFooter, DialogTitle } from "@/lib/dialog";
import { DialogContent, DialogOverlay } from "@/lib/dialog-frame";
import { usePrevPathName } from "@/lib/hooks";
import { breakAfterSlashes, SlashBreaks, tc, useText } from "@/lib/i18n";
import { packageDisplayName } from "@/lib/package-rows";
import { queryClient } from "@/lib/query-client";
import { reportThrownError, toastError, toastSuccess } from "@/lib/toast";
import { toVersionString } from "@/lib/version";
import { useVirtualRows } from "@/lib/virtual-rows";

export const USER_PACKAGES_KEY = ["environmentGetUserPackages"] as const;

export async function addUserPackage() {
  try {
    const result = await commands.environmentAddUserPackageWithPicker();
    switch (result) {
      case "NoFolderSelected":
        break;
      case "InvalidSelection":
        toastError(tc("user packages:toast:invalid selection"));
        break;
      case "AlreadyAdded":
        toastSuccess(tc("user packages:toast:package already added"));
        break;
      case "Successful":
        toastSuccess(tc("user packages:toast:package added"));
        await queryClient.invalidateQueries({ queryKey: USER_PACKAGES_KEY });
        break;
    }
  } catch (error) {
    reportThrownError(error);
  }
}

// The row goes at once; the list read just before the call comes back when
// the program refuses.
export async function removeUserPackage(path: string) {
  const saved = await queryClient.fetchQuery({ queryKey: USER_PACKAGES_KEY, queryFn: commands.environmentGetUserPackages, staleTime: 0 });
  queryClient.setQueryData<UiUserPackage[]>(
    USER_PACKAGES_KEY,
    saved.filter((p) => p.path !== path),
  );
  try {
    await commands.environmentRemoveUserPackages({ path });
  } catch (error) {
    reportThrownError(error);
    queryClient.setQueryData(USER_PACKAGES_KEY, saved);
  } finally {
    await queryClient.invalidateQueries({ queryKey: USER_PACKAGES_KEY });
  }
}

export function Page() {
  const previous = usePrevPathName();
  return (
    <PageColumn className="h-full">
      <PageHeaderBar
        leading={<TabSelector pageType="/packages/user-packages" />}
        trailing={<Button onClick={() => void addUserPackage()}>{tc("user packages:button:add package")}</Button>}
      />
      <main className={cn("flex flex-col grow min-h-0", previous.startsWith("/packages") && "slide-left")}>
        <Suspense fallback={null}>
          <UserPackagesTable />
        </Suspense>
      </main>
    </PageColumn>
  );
}

// Rows kept drawn beyond each edge of the table's viewport.
const OVERSCAN = 8;
// A row's height (one line) until rows have been measured.
const ESTIMATED_ROW_HEIGHT = 53;
const packageKey = (row: UiUserPackage) => row;

// Only the rows in view are drawn: hundreds of packages open as quickly as a few.
function UserPackagesTable() {
  const query = useQuery({ queryKey: USER_PACKAGES_KEY, queryFn: commands.environmentGetUserPackages });
  const rows = query.data ?? NO_ROWS;
  const viewportRef = useRef<HTMLDivElement>(null);
  const bodyRef = useRef<HTMLTableSectionElement>(null);
  const shown = useVirtualRows(viewportRef, bodyRef, rows, { overscan: OVERSCAN, estimate: ESTIMATED_ROW_HEIGHT, keyOf: packageKey });
  const drawn: ReactNode[] = [];
  for (let index = shown.start; index < shown.end; index++) {
    const row = rows[index];
    drawn.push(
      <tr
        key={row.path}
        data-package-path={row.path}
        data-focus-place={row.path}
        className={cn(index % 2 === 1 && "bg-secondary/30")}
        aria-rowindex={index + 2}
      >
        <td className="px-2.5 py-1.5 whitespace-normal wrap-anywhere">{packageDisplayName(row.package)}</td>
        <td className="px-2.5 py-1.5 font-path whitespace-normal wrap-anywhere">{breakAfterSlashes(row.path)}</td>
        <td className="px-2.5 py-1.5 whitespace-normal wrap-anywhere">{toVersionString(row.package.version)}</td>
        {/* As wide as its button: a width of 0 is taken by the window's engine for none. */}
        <td className="px-2.5 py-1.5 w-px">
          <RemoveUserPackageButton row={row} />
        </td>
      </tr>,
    );
  }
  return (
    // Fitted to the card: names, folders and versions come from anyone's
    // package and wrap within their columns, so that no long one pushes the
    // remove buttons out of view.
    <ScrollableCardTable className="grow min-h-0" layout="fit" viewportRef={viewportRef} tableProps={{ "aria-rowcount": rows.length + 1 }}>
      <thead className="sticky top-0 z-10 bg-card">
        <tr aria-rowindex={1}>
          <th className="px-2.5 py-1.5">{tc("general:name")}</th>
          <th className="px-2.5 py-1.5">{tc("user packages:path")}</th>
          <th className="px-2.5 py-1.5">{tc("user packages:version")}</th>
          <th className="px-2.5 py-1.5"></th>
        </tr>
      </thead>
      {/* Only the rows in view are drawn, between two spacers that stand for the rest. */}
      <tbody ref={bodyRef} data-focus-place="user-packages">
        <SpacerRow height={shown.before} columns={4} />
        {drawn}
        <SpacerRow height={shown.after} columns={4} />
      </tbody>
    </ScrollableCardTable>
  );
}

const NO_ROWS: UiUserPackage[] = [];

// A confirmation attached to its button, not one of the managed dialogs.
function RemoveUserPackageButton({ row }: { row: UiUserPackage }) {
  const removeLabel = useText("user packages:tooltip:remove package");
  return (
    <DialogPrimitive.Root>
      <Tooltip content={removeLabel}>
        <DialogPrimitive.Trigger asChild>
          <Button variant="ghost" size="icon" aria-label={removeLabel}>
            <CircleX className="size-5 text-destructive" />
          </Button>
        </DialogPrimitive.Trigger>
      </Tooltip>
      <DialogPrimitive.Portal>
        <DialogOverlay />
        <DialogContent
          aria-describedby={undefined}
          onInteractOutside={(e) => e.preventDefault()}
          className="fixed left-[50%] top-[50%] z-50 grid w-full max-w-3xl translate-x-[-50%] translate-y-[-50%] gap-4 border bg-background p-4 shadow-lg sm:rounded-lg whitespace-normal"
        >
          <DialogTitle>{tc("user packages:dialog:remove package")}</DialogTitle>
          {/* A name or a folder without a space wraps where it must, a folder after its slashes first. */}
          <p className="wrap-anywhere">
            <SlashBreaks value>
              {tc("user packages:dialog:confirm remove description", { name: packageDisplayName(row.package), path: row.path })}
            </SlashBreaks>
          </p>
          <DialogFooter>
            <DialogPrimitive.Close asChild>
              <Button>{tc("general:button:cancel")}</Button>
            </DialogPrimitive.Close>
            <DialogPrimitive.Close asChild>
              <Button variant="destructive" onClick={() => void removeUserPackage(row.path)}>
                {tc("user packages:dialog:button:remove package")}
              </Button>
            </DialogPrimitive.Close>
          </DialogFooter>
        </DialogContent>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}
