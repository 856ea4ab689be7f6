// Which packages the package table lists: the repositories shown, the local
// user packages and prereleases, each a setting of its own changed at once on
// screen and undone where the program refuses it.

import { optimisticUpdate } from "@/components/common-setting-parts";
import { commands } from "@/lib/bindings";
import type { UiRepositoriesInfo } from "@/lib/bindings-types";
import { REPOSITORIES_INFO_KEY } from "@/lib/repositories";

export { REPOSITORIES_INFO_KEY };

// Filter failures reach the user through the program's error log toasts.
function reportUncaught(error: unknown) {
  if (typeof window.reportError === "function") window.reportError(error);
}

function setRepositoriesInfo(
  update: (old: UiRepositoriesInfo) => UiRepositoriesInfo,
  setter: () => Promise<unknown>,
  options: { setting?: string; revert?: (current: UiRepositoriesInfo, previous: UiRepositoriesInfo) => UiRepositoriesInfo } = {},
) {
  return optimisticUpdate<UiRepositoriesInfo>(REPOSITORIES_INFO_KEY, update, setter, { report: reportUncaught, ...options });
}

function withHidden(info: UiRepositoriesInfo, id: string, hidden: boolean): UiRepositoriesInfo {
  const list = info.hidden_user_repositories;
  if (!hidden) return { ...info, hidden_user_repositories: list.filter((h) => h !== id) };
  return list.includes(id) ? info : { ...info, hidden_user_repositories: [...list, id] };
}

// Each repository is a setting of its own: a failure undoes that repository's
// change only.
export function setRepositoryShown(id: string, shown: boolean) {
  return setRepositoriesInfo(
    (old) => withHidden(old, id, !shown),
    () => (shown ? commands.environmentShowRepository({ repository: id }) : commands.environmentHideRepository({ repository: id })),
    {
      setting: `repository shown:${id}`,
      revert: (current, previous) => withHidden(current, id, previous.hidden_user_repositories.includes(id)),
    },
  );
}

export function setLocalUserShown(shown: boolean) {
  return setRepositoriesInfo(
    (old) => ({ ...old, hide_local_user_packages: !shown }),
    () => commands.environmentSetHideLocalUserPackages({ value: !shown }),
  );
}

export function setShowPrerelease(show: boolean) {
  return setRepositoriesInfo(
    (old) => ({ ...old, show_prerelease_packages: show }),
    () => commands.environmentSetShowPrereleasePackages({ value: show }),
  );
}
