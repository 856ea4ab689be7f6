// The project list's questions to the program. Its page asks them as it
// draws; its route asks them as soon as the page is being loaded, so that the
// answers can already be there when the page first draws. Also the key of a
// project's details, which the flows that change a project ask again with the
// list.

import { commands } from "@/lib/bindings";
import { queryClient } from "@/lib/query-client";

export const PROJECTS_KEY = ["environmentProjects"] as const;
export const SORTING_KEY = ["environmentGetProjectSorting"] as const;
export const VIEW_MODE_KEY = ["environmentGetProjectViewMode"] as const;
export const projectDetailsKey = (projectPath: string) => ["projectDetails", projectPath] as const;

// When the route last asked as the page opened. The page's queries take over
// an answer that came since instead of asking again as they mount: answers
// are stale at once, and asking again would list every project twice each
// time the page opens, its rows dimmed until the second answer. An answer
// asked for only ahead of a likely opening (the pointer on a link) may be
// many seconds old by the time the page opens: the page asks again then.
let routeAskedAt = 0;
const refetchOnMount = (query: { state: { dataUpdatedAt: number } }) => query.state.dataUpdatedAt < routeAskedAt;

export const projectsQueryOptions = { queryKey: PROJECTS_KEY, queryFn: commands.environmentProjects, refetchOnMount };
export const sortingQueryOptions = { queryKey: SORTING_KEY, queryFn: commands.environmentGetProjectSorting, refetchOnMount };
export const viewModeQueryOptions = { queryKey: VIEW_MODE_KEY, queryFn: commands.environmentProjectViewMode, refetchOnMount };

// Starts the three questions without waiting for them. A prefetch would give
// up at the first failure; these retry as the page's own queries do, which
// take the answer over when they find the question still being asked.
export function prefetchProjectList({ preload = false }: { preload?: boolean } = {}): void {
  routeAskedAt = preload ? Number.POSITIVE_INFINITY : Date.now();
  void queryClient.prefetchQuery({ ...projectsQueryOptions, retry: 3 });
  void queryClient.prefetchQuery({ ...sortingQueryOptions, retry: 3 });
  void queryClient.prefetchQuery({ ...viewModeQueryOptions, retry: 3 });
}
