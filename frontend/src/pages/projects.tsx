// The project list: every known project as a table or a grid, with sorting,
// search, favourites and the project actions.

import { useMemo, useRef, useState, type ReactNode } from "react";
import { useQuery } from "@tanstack/react-query";
import { useNavigate } from "@tanstack/react-router";
import { LayoutGrid, List, RefreshCw } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Card } from "@/components/ui/card";
import { Tooltip } from "@/components/ui/tooltip";
import { Loading } from "@/components/Loading";
import { PageColumn, PageHeaderBar, PageName } from "@/components/PageLayout";
import { SearchBox } from "@/components/SearchBox";
import { SplitButton } from "@/components/SplitButton";
import { ProjectsGridView } from "@/components/project-list/ProjectsGridView";
import { ProjectsTableView } from "@/components/project-list/ProjectsTableView";
import { useProjectUpdateInProgress } from "@/lib/backend-events";
import { commands } from "@/lib/bindings";
import { cn } from "@/lib/cn";
import { isFindKey, useDocumentEvent } from "@/lib/hooks";
import { tc, tt, useText } from "@/lib/i18n";
import { parseSorting, sortedProjects } from "@/lib/projects";
import { PROJECTS_KEY, projectsQueryOptions, sortingQueryOptions, VIEW_MODE_KEY, viewModeQueryOptions } from "@/lib/project-list-queries";
import { queryClient } from "@/lib/query-client";
import { reportThrownError, toastError, toastSuccess } from "@/lib/toast";

async function setViewMode(current: string) {
  const next = current === "List" ? "Grid" : "List";
  await queryClient.cancelQueries({ queryKey: VIEW_MODE_KEY });
  queryClient.setQueryData(VIEW_MODE_KEY, next);
  try {
    await commands.environmentSetProjectViewMode({ projectViewMode: next });
    void queryClient.invalidateQueries({ queryKey: VIEW_MODE_KEY });
  } catch (error) {
    reportThrownError(error);
  }
}

export async function addExistingProject() {
  try {
    const result = await commands.environmentAddProjectWithPicker();
    if (result === "InvalidSelection") toastError(tc("general:toast:invalid directory"));
    else if (result === "Successful") toastSuccess(tc("projects:toast:project added"));
    else if (result === "AlreadyAdded") toastError(tc("projects:toast:project already exists"));
  } catch (error) {
    reportThrownError(error, "Error adding project");
  } finally {
    await queryClient.invalidateQueries({ queryKey: PROJECTS_KEY });
  }
}

function errorMessage(error: unknown): string {
  if (typeof error === "object" && error !== null && "message" in error) return String(error.message);
  return String(error);
}

// The dialog of a new project loads when it is asked for: the list draws without it.
const createProjectFlow = () => import("@/components/project-dialogs/CreateProjectDialog");

export function Page() {
  const projects = useQuery(projectsQueryOptions);
  const sortingQuery = useQuery(sortingQueryOptions);
  const viewModeQuery = useQuery(viewModeQueryOptions);
  const updating = useProjectUpdateInProgress();
  const [search, setSearch] = useState("");
  const searchRef = useRef<HTMLInputElement>(null);
  useDocumentEvent("keydown", (e) => {
    if (isFindKey(e)) searchRef.current?.focus();
  });

  const sorting = parseSorting(sortingQuery.data ?? "lastModified");
  const viewMode = viewModeQuery.data ?? "List";
  const shown = useMemo(() => sortedProjects(projects.data ?? [], search, sorting), [projects.data, search, sorting]);
  const refreshing = projects.isFetching || updating;
  const navigate = useNavigate();
  const refreshLabel = useText("projects:tooltip:refresh");

  let main: ReactNode;
  // A failed read says so also where an earlier list is still at hand: a
  // refresh that failed must not look like one that found nothing new. The
  // header stays, so a refresh tries again.
  if (projects.isError) {
    main = <Card className="p-4">{tc("projects:error:load error", { msg: errorMessage(projects.error) })}</Card>;
  } else if (projects.data === undefined) {
    main = (
      <Card className="p-4">
        <Loading loadingText={tt("general:loading...")} />
      </Card>
    );
  } else if (viewMode === "Grid") {
    main = <ProjectsGridView projects={shown} sorting={sorting} loading={projects.isFetching} />;
  } else {
    main = <ProjectsTableView projects={shown} sorting={sorting} loading={projects.isFetching} />;
  }

  return (
    <PageColumn className="h-full">
      <PageHeaderBar
        leading={
          <>
            <PageName>{tc("projects")}</PageName>
            <Tooltip content={refreshLabel}>
              <Button
                variant="ghost"
                size="icon"
                aria-label={refreshLabel}
                disabled={refreshing}
                onClick={() => void queryClient.invalidateQueries({ queryKey: PROJECTS_KEY })}
              >
                <RefreshCw className={cn("size-5", refreshing && "animate-spin")} />
              </Button>
            </Tooltip>
            <SearchBox className="grow" value={search} onChange={setSearch} ref={searchRef} />
          </>
        }
        trailing={
          <>
            <Button variant="ghost" onClick={() => void setViewMode(viewMode)}>
              {viewMode === "Grid" ? <LayoutGrid className="size-5" /> : <List className="size-5" />}
              {tc(viewMode === "Grid" ? "projects:grid view" : "projects:list view")}
            </Button>
            <SplitButton
              onClick={() => void createProjectFlow().then(({ startCreateProject }) => startCreateProject(navigate))}
              items={[{ label: tc("projects:add existing project"), onSelect: () => void addExistingProject() }]}
            >
              {tc("projects:create new project")}
            </SplitButton>
          </>
        }
      />
      {main}
    </PageColumn>
  );
}
