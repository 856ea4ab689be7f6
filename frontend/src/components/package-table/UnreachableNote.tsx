// The repositories the last download of the package list could not reach,
// said once, quietly, between the toolbar and the table, where it covers
// nothing: their packages are those of their last copy, or missing when there
// is none. A repository the user has hidden is not named. However many there
// are, each is named: the lines wrap within the page's width (the page's own
// texts keep to one line unless they say otherwise).

import { memo } from "react";
import { CloudOff } from "lucide-react";
import type { UiRepositoriesInfo, UiUnreachableRepository } from "@/lib/bindings-types";
import { tc, useLanguage } from "@/lib/i18n";
import { repositoryName } from "@/lib/repositories";

const names = (repositories: UiUnreachableRepository[]) => repositories.map((r) => repositoryName(r.id, r.display_name)).join(", ");

export const UnreachableNote = memo(function UnreachableNote({ repositoriesInfo }: { repositoriesInfo: UiRepositoriesInfo | undefined }) {
  // The names of the predefined repositories follow the language.
  useLanguage();
  const hidden = new Set(repositoriesInfo?.hidden_user_repositories ?? []);
  const shown = (repositoriesInfo?.unreachable_repositories ?? []).filter((r) => !hidden.has(r.id));
  if (shown.length === 0) return null;
  const copied = shown.filter((r) => r.cached);
  const missing = shown.filter((r) => !r.cached);
  return (
    <div role="status" className="flex items-start gap-2 px-2 text-sm text-muted-foreground">
      <CloudOff className="size-4 shrink-0 mt-0.5" aria-hidden />
      <div className="min-w-0 whitespace-normal wrap-anywhere">
        {copied.length > 0 && <p>{tc("projects:manage:unreachable:last copy", { names: names(copied) })}</p>}
        {missing.length > 0 && <p>{tc("projects:manage:unreachable:no copy", { names: names(missing) })}</p>}
      </div>
    </div>
  );
});
