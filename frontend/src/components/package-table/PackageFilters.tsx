// The package table's filter menu: the repositories whose packages it lists,
// the local user packages, and prereleases (turned on only after a warning).

import { memo, type ReactNode } from "react";
import { Button } from "@/components/ui/button";
import {
  DropdownMenu,
  DropdownMenuCheckboxItem,
  DropdownMenuContent,
  DropdownMenuLabel,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from "@/components/ui/dropdown-menu";
import { setLocalUserShown, setRepositoryShown, setShowPrerelease } from "@/components/package-table/repository-visibility";
import type { UiRepositoriesInfo } from "@/lib/bindings-types";
import { showDialog, DialogFooter, DialogTitle, type DialogContext } from "@/lib/dialog";
import { tc } from "@/lib/i18n";
import { CURATED_REPOSITORY, OFFICIAL_REPOSITORY } from "@/lib/package-rows";
import { reportThrownError } from "@/lib/toast";

function ShowPrereleaseDialog({ dialog }: { dialog: DialogContext<boolean> }) {
  return (
    <>
      <DialogTitle>{tc("settings:dialog:show prerelease packages")}</DialogTitle>
      <p>{tc("settings:dialog:show prerelease packages description")}</p>
      <DialogFooter>
        <Button onClick={() => dialog.close(false)}>{tc("general:button:cancel")}</Button>
        <Button variant="warning" onClick={() => dialog.close(true)}>
          {tc("settings:dialog:enable show prerelease packages")}
        </Button>
      </DialogFooter>
    </>
  );
}

async function togglePrerelease(shown: boolean) {
  if (shown) return setShowPrerelease(false);
  let confirmed: boolean;
  try {
    confirmed = await showDialog(ShowPrereleaseDialog, {});
  } catch (error) {
    reportThrownError(error);
    return;
  }
  if (confirmed) await setShowPrerelease(true);
}

export const PackageFilters = memo(function PackageFilters({ repositoriesInfo }: { repositoriesInfo: UiRepositoriesInfo | undefined }) {
  const hidden = new Set(repositoriesInfo?.hidden_user_repositories ?? []);
  const keepOpen = (e: Event) => e.preventDefault();
  const entry = (id: string, label: ReactNode) => (
    <DropdownMenuCheckboxItem
      key={id}
      checked={!hidden.has(id)}
      onSelect={keepOpen}
      onCheckedChange={(ticked) => void setRepositoryShown(id, ticked === true)}
    >
      {label}
    </DropdownMenuCheckboxItem>
  );
  const prerelease = repositoriesInfo?.show_prerelease_packages ?? false;
  return (
    <DropdownMenu>
      <DropdownMenuTrigger asChild>
        <Button variant="ghost">{tc("projects:manage:button:package filters")}</Button>
      </DropdownMenuTrigger>
      <DropdownMenuContent>
        <DropdownMenuLabel>{tc("projects:manage:menu:repository filter")}</DropdownMenuLabel>
        {/* The list spans the menu's padding, into which its separator bleeds as
            the menu's own do: within the list, the bleed would scroll it sideways,
            under a bar drawn over its last entry. */}
        <div className="-mx-1 px-1 max-h-64 overflow-y-auto">
          {entry(OFFICIAL_REPOSITORY, tc("vpm repositories:source:official"))}
          {entry(CURATED_REPOSITORY, tc("vpm repositories:source:curated"))}
          <DropdownMenuCheckboxItem
            checked={!(repositoriesInfo?.hide_local_user_packages ?? false)}
            onSelect={keepOpen}
            onCheckedChange={(ticked) => void setLocalUserShown(ticked === true)}
          >
            {tc("vpm repositories:source:local")}
          </DropdownMenuCheckboxItem>
          <DropdownMenuSeparator />
          {(repositoriesInfo?.user_repositories ?? []).map((r) => entry(r.id, r.display_name))}
        </div>
        <DropdownMenuLabel>{tc("projects:manage:menu:other filters")}</DropdownMenuLabel>
        <DropdownMenuCheckboxItem checked={prerelease} onSelect={keepOpen} onCheckedChange={() => void togglePrerelease(prerelease)}>
          {tc("settings:show prerelease")}
        </DropdownMenuCheckboxItem>
      </DropdownMenuContent>
    </DropdownMenu>
  );
});
