// What the project list's views change: the sorting, and a project's
// favourite mark, shown at once and undone where the program refuses it.

import { commands } from "@/lib/bindings";
import type { UiProject } from "@/lib/bindings-types";
import { PROJECTS_KEY, SORTING_KEY } from "@/lib/project-list-queries";
import type { Sorting } from "@/lib/projects";
import { queryClient } from "@/lib/query-client";
import { reportThrownError, toastThrownError } from "@/lib/toast";

export async function setSorting(sorting: Sorting) {
  await queryClient.cancelQueries({ queryKey: SORTING_KEY });
  queryClient.setQueryData(SORTING_KEY, sorting);
  try {
    await commands.environmentSetProjectSorting({ sorting });
  } catch (error) {
    reportThrownError(error, "Error setting project sorting");
  }
}

export async function setFavorite(project: UiProject, favorite: boolean) {
  await queryClient.cancelQueries({ queryKey: PROJECTS_KEY });
  const previous = queryClient.getQueryData<UiProject[]>(PROJECTS_KEY);
  if (previous)
    queryClient.setQueryData(
      PROJECTS_KEY,
      previous.map((p) => (p.path === project.path ? { ...p, favorite } : p)),
    );
  try {
    await commands.environmentSetFavoriteProject({ projectPath: project.path, favorite });
  } catch (error) {
    queryClient.setQueryData(PROJECTS_KEY, previous);
    toastThrownError(error);
  }
}
