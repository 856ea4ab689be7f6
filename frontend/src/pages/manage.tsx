// The page of one project: its header with the project menu, the resolve
// banner and the package panel.

import { useEffect, useId, useMemo, type ReactNode } from "react";
import { useIsMutating, useMutation, useQueries, useQuery } from "@tanstack/react-query";
import { useNavigate, useRouter, useSearch } from "@tanstack/react-router";
import { ArrowLeft, ChevronDown } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Card } from "@/components/ui/card";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from "@/components/ui/dropdown-menu";
import { Tooltip } from "@/components/ui/tooltip";
import { Loading } from "@/components/Loading";
import { PageColumn, PageHeaderBar } from "@/components/PageLayout";
import { PackageTable } from "@/components/package-table/PackageTable";
import { ButtonDisabledIfLoading, PageContext, usePageLoading } from "@/components/page-context";
import { BackupProjectDialog } from "@/components/project-dialogs/BackupProjectDialog";
import { startCopyProject } from "@/components/project-dialogs/copy-project";
import { OpenUnityButton } from "@/components/project-dialogs/OpenUnityButton";
import { RemoveProjectDialog } from "@/components/project-dialogs/RemoveProjectDialog";
import { migrationBanners, startChangeUnityVersion, unityVersionChoices } from "@/components/project-dialogs/unity-version-change";
import { Select, SelectContent, SelectGroup, SelectItem, SelectLabel, SelectSeparator, SelectTrigger } from "@/components/ui/select";
import { changeMutationKey, refreshAfterPackageChanges, usePackageChangeMutation } from "@/components/package-change-flow";
import { useWorkElsewhere, WorkElsewhereNote } from "@/components/package-install-progress";
import { UnityArgumentsSettings, useUnityArgumentsSettings } from "@/components/unity-arguments-settings";
import { commands } from "@/lib/bindings";
import type { UiPackage, UiProjectDetails, UiRepositoriesInfo, UiUnityVersions } from "@/lib/bindings-types";
import { DialogFooter, DialogTitle, showDialog, type DialogContext } from "@/lib/dialog";
import { tc, useText } from "@/lib/i18n";
import { buildPackageRows, SDK_PACKAGES } from "@/lib/package-rows";
import { findProjectPath, knownProjectPath, projectSearch } from "@/lib/project-address";
import { folderNameOf } from "@/lib/projects";
import { queryClient } from "@/lib/query-client";
import { reportThrownError, toastSuccess } from "@/lib/toast";
import { projectDetailsKey } from "@/lib/project-list-queries";
import { REPOSITORIES_INFO_KEY } from "@/lib/repositories";

export function isZiruroProject(details: UiProjectDetails | undefined): boolean {
  return details?.installed_packages.some(([name]) => SDK_PACKAGES.includes(name)) ?? false;
}

export function Page() {
  const search = useSearch({ from: "/_main/projects/manage" });
  const navigate = useNavigate();
  const legacy = search.projectPath;
  const known = legacy ?? knownProjectPath(search.project);
  const found = useQuery({
    queryKey: ["projectAddress", search.project],
    queryFn: () => findProjectPath(search.project),
    enabled: known === undefined,
    staleTime: Number.POSITIVE_INFINITY,
  });
  const projectPath = known ?? found.data;
  useEffect(() => {
    // The path leaves the address: its name takes its place.
    if (legacy !== undefined) void projectSearch(legacy).then((to) => navigate({ to: "/projects/manage", search: to, replace: true }));
    // An address of no project this page knows leads back to the list.
    else if (projectPath === null || found.isError) void navigate({ to: "/projects", replace: true });
  }, [legacy, projectPath, found.isError, navigate]);
  if (projectPath === undefined || projectPath === null) return <Loading />;
  return <ManagePage projectPath={projectPath} />;
}

export function ManagePage({ projectPath }: { projectPath: string }) {
  // The query library's type arguments for four queries are its internals: the assertion names the results.
  // eslint-disable-next-line @typescript-eslint/no-unnecessary-type-assertion
  const [repositoriesInfo, packages, details, unityVersions] = useQueries({
    queries: [
      { queryKey: REPOSITORIES_INFO_KEY, queryFn: commands.environmentRepositoriesInfo, refetchOnWindowFocus: false },
      { queryKey: ["environmentPackages"], queryFn: commands.environmentPackages, refetchOnWindowFocus: false },
      { queryKey: projectDetailsKey(projectPath), queryFn: () => commands.projectDetails({ projectPath }), refetchOnWindowFocus: false },
      { queryKey: ["environmentUnityVersions"], queryFn: commands.environmentUnityVersions },
    ],
  }) as [
    { data?: UiRepositoriesInfo; isFetching: boolean },
    { data?: UiPackage[]; isFetching: boolean },
    { data?: UiProjectDetails; isFetching: boolean },
    { data?: UiUnityVersions; isLoading: boolean },
  ];

  const packageRowsData = useMemo(() => {
    const info = repositoriesInfo.data;
    return buildPackageRows(
      packages.data ?? [],
      details.data ?? null,
      info?.hidden_user_repositories ?? [],
      info?.hide_local_user_packages ?? false,
      info?.user_repositories ?? [],
      info?.show_prerelease_packages ?? false,
    );
  }, [repositoriesInfo.data, packages.data, details.data]);

  const changes = usePackageChangeMutation(projectPath);
  const runningChanges = useIsMutating({ mutationKey: changeMutationKey(projectPath) });
  const elsewhere = useWorkElsewhere(projectPath, () => refreshAfterPackageChanges(projectPath));
  const refresh = useMutation({
    mutationFn: () => commands.environmentRefetchPackages(),
    onError: (error) => {
      console.error(error);
      if (typeof window.reportError === "function") window.reportError(error);
    },
    onSettled: () =>
      Promise.all([
        queryClient.invalidateQueries({ queryKey: REPOSITORIES_INFO_KEY }),
        queryClient.invalidateQueries({ queryKey: ["environmentPackages"] }),
        queryClient.invalidateQueries({ queryKey: projectDetailsKey(projectPath) }),
        queryClient.invalidateQueries({ queryKey: ["environmentUnityVersions"] }),
      ]),
  });

  const isLoading =
    packages.isFetching ||
    details.isFetching ||
    repositoriesInfo.isFetching ||
    unityVersions.isLoading ||
    runningChanges > 0 ||
    elsewhere.running ||
    refresh.isPending;

  const context = useMemo(() => ({ isLoading }), [isLoading]);
  const navigate = useNavigate();

  return (
    <PageContext.Provider value={context}>
      <PageColumn className="h-full" busy={isLoading}>
        <ManageHeader projectPath={projectPath} details={details.data} unityVersions={unityVersions.data} />
        {elsewhere.running && elsewhere.watch && <WorkElsewhereNote watch={elsewhere.watch} />}
        {details.data?.should_resolve && (
          <Banner text={tc("projects:manage:suggest resolve")}>
            <ButtonDisabledIfLoading variant="ghost-destructive" onClick={() => changes.mutate({ type: "resolve" })}>
              {tc("projects:manage:button:resolve")}
            </ButtonDisabledIfLoading>
          </Banner>
        )}
        {migrationBanners(details.data, unityVersions.data, isZiruroProject(details.data)).map((banner) => (
          <Banner key={banner.key} text={tc(banner.key)}>
            <ButtonDisabledIfLoading
              variant="ghost-destructive"
              onClick={() =>
                void startChangeUnityVersion({
                  projectPath,
                  version: banner.version,
                  currentUnityVersion: details.data?.unity_str || "unknown",
                  isVURProject: true,
                  mayUseChinaVariant: banner.mayUseChinaVariant,
                  navigate,
                })
              }
            >
              {tc("projects:manage:button:unity migrate")}
            </ButtonDisabledIfLoading>
          </Banner>
        ))}
        <PackageTable
          packageRowsData={packageRowsData}
          repositoriesInfo={repositoriesInfo.data}
          onRefresh={() => refresh.mutate()}
          requestChange={changes.mutate}
        />
      </PageColumn>
    </PageContext.Provider>
  );
}

function Banner({ text, children }: { text: ReactNode; children: ReactNode }) {
  return (
    <Card className="shrink-0 p-2 flex flex-row items-center gap-2">
      <p className="grow">{text}</p>
      {children}
    </Card>
  );
}

function ManageHeader({
  projectPath,
  details,
  unityVersions,
}: {
  projectPath: string;
  details: UiProjectDetails | undefined;
  unityVersions: UiUnityVersions | undefined;
}) {
  const router = useRouter();
  const backLabel = useText("projects:manage:tooltip:back to projects");
  const openUnityLabel = useText("projects:button:open unity");
  const unityLabelId = useId();
  return (
    <PageHeaderBar
      leadingClassName="min-w-0"
      leading={
        <>
          <Tooltip content={backLabel}>
            <Button variant="ghost" size="icon" aria-label={backLabel} onClick={() => router.history.back()}>
              <ArrowLeft className="size-5" />
            </Button>
          </Tooltip>
          {/* A folder name or a path may hold a part too long for a line, with no space to wrap at: it breaks where it must. */}
          <div className="flex flex-col min-w-0 wrap-break-word">
            <p className="font-bold">{folderNameOf(projectPath)}</p>
            <p className="text-sm">
              {tc(
                "projects:manage:project location",
                { path: projectPath },
                {
                  path: ({ children }: { children?: ReactNode }) => <span className="font-mono">{children}</span>,
                },
              )}
            </p>
          </div>
        </>
      }
      trailing={
        <>
          <span className="shrink-0 whitespace-nowrap" id={unityLabelId}>
            {tc("projects:manage:unity version")}
          </span>
          <UnityVersionSelector projectPath={projectPath} details={details} unityVersions={unityVersions} labelId={unityLabelId} />
          {/* Named by its main action, like a split button. */}
          <div className="flex" role="group" aria-label={openUnityLabel}>
            {/* Until the project's details are read it has no Unity version to open. */}
            <OpenUnityButton
              className="rounded-r-none"
              disabled={details === undefined}
              projectPath={projectPath}
              unityVersion={details?.unity_str ?? null}
              unityRevision={details?.unity_revision ?? null}
            />
            <ProjectMenu projectPath={projectPath} />
          </div>
        </>
      }
    />
  );
}

function UnityVersionSelector({
  projectPath,
  details,
  unityVersions,
  labelId,
}: {
  projectPath: string;
  details: UiProjectDetails | undefined;
  unityVersions: UiUnityVersions | undefined;
  labelId: string;
}) {
  const isLoading = usePageLoading();
  const navigate = useNavigate();
  const ziruro = isZiruroProject(details);
  const [first, second] = unityVersions ? unityVersionChoices(unityVersions, ziruro) : [[], []];
  const choose = (version: string) => {
    if (!details) {
      if (typeof window.reportError === "function") window.reportError(new Error("Project details not ready"));
      return;
    }
    if (version === details.unity_str) return;
    void startChangeUnityVersion({
      projectPath,
      version,
      currentUnityVersion: details.unity_str || "unknown",
      isVURProject: ziruro,
      mayUseChinaVariant: false,
      navigate,
    });
  };
  const item = (v: string) => (
    <SelectItem key={v} value={v}>
      {v}
    </SelectItem>
  );
  return (
    <Select value={details?.unity_str ?? ""} onValueChange={choose} disabled={isLoading}>
      <SelectTrigger className="w-auto min-w-32" aria-labelledby={labelId}>
        {details ? <span>{details.unity_str || "unknown"}</span> : <span className="text-primary">Loading...</span>}
      </SelectTrigger>
      <SelectContent>
        {unityVersions === undefined ? (
          <SelectGroup>
            <SelectLabel>Loading...</SelectLabel>
          </SelectGroup>
        ) : (
          <>
            {first.map(item)}
            {first.length > 0 && second.length > 0 && <SelectSeparator />}
            {second.map(item)}
          </>
        )}
      </SelectContent>
    </Select>
  );
}

function LaunchOptionsDialog({
  initial,
  defaults,
  dialog,
}: {
  initial: string[] | null;
  defaults: string[];
  dialog: DialogContext<string[] | null | false>;
}) {
  const context = useUnityArgumentsSettings(initial, defaults);
  return (
    <>
      <DialogTitle>{tc("projects:dialog:launch options")}</DialogTitle>
      <div className="max-h-[50vh] overflow-y-auto">
        <h3 className="font-bold">{tc("projects:dialog:command-line arguments")}</h3>
        <UnityArgumentsSettings context={context} />
      </div>
      <DialogFooter>
        <Button variant="destructive" onClick={() => dialog.close(false)}>
          {tc("general:button:cancel")}
        </Button>
        <Button disabled={context.hasError} onClick={() => dialog.close(context.currentValue)}>
          {tc("general:button:save")}
        </Button>
      </DialogFooter>
    </>
  );
}

export async function changeLaunchOptions(projectPath: string) {
  const initial = await commands.projectGetCustomUnityArgs({ projectPath });
  const defaults = (await commands.environmentGetDefaultUnityArguments()) ?? [];
  const answer = await showDialog(LaunchOptionsDialog, { initial, defaults });
  if (answer === false) return;
  await commands.projectSetCustomUnityArgs({ projectPath, args: answer });
}

function ProjectMenu({ projectPath }: { projectPath: string }) {
  const unityPathKey = ["projectGetUnityPath", projectPath];
  const unityPath = useQuery({
    queryKey: unityPathKey,
    queryFn: () => commands.projectGetUnityPath({ projectPath }),
    refetchOnWindowFocus: false,
    enabled: false,
  });
  const forget = useMutation({
    mutationFn: () => commands.projectSetUnityPath({ projectPath, unityPath: null }),
    onMutate: async () => {
      await queryClient.cancelQueries({ queryKey: unityPathKey });
      const kept = queryClient.getQueryData<string | null>(unityPathKey);
      queryClient.setQueryData(unityPathKey, null);
      return { kept };
    },
    onSuccess: () => toastSuccess(tc("projects:toast:forgot unity path")),
    onError: (error, _, context) => {
      reportThrownError(error);
      queryClient.setQueryData(unityPathKey, context?.kept);
    },
  });
  const moreOptions = useText("general:button:more options");
  // Failures of these reach the user through the program's error log toasts.
  const quietly = (run: () => Promise<unknown>) => () => void run().catch((error) => console.error(error));
  const reported = (run: () => Promise<unknown>) => () => void run().catch((error) => reportThrownError(error));
  const navigate = useNavigate();
  return (
    <DropdownMenu onOpenChange={(open) => open && void unityPath.refetch()}>
      <DropdownMenuTrigger asChild>
        <Button className="rounded-l-none px-2" aria-label={moreOptions}>
          <ChevronDown className="size-5" />
        </Button>
      </DropdownMenuTrigger>
      <DropdownMenuContent>
        <DropdownMenuItem onSelect={quietly(() => changeLaunchOptions(projectPath))}>
          {tc("projects:menuitem:change launch options")}
        </DropdownMenuItem>
        {typeof unityPath.data === "string" && unityPath.data !== "" && (
          <DropdownMenuItem onSelect={() => forget.mutate()}>{tc("projects:menuitem:forget unity path")}</DropdownMenuItem>
        )}
        <DropdownMenuItem onSelect={quietly(() => commands.utilOpen({ path: projectPath, ifNotExists: "ErrorIfNotExists" }))}>
          {tc("projects:menuitem:open directory")}
        </DropdownMenuItem>
        <DropdownMenuItem onSelect={reported(() => startCopyProject(projectPath, navigate))}>
          {tc("projects:menuitem:copy project")}
        </DropdownMenuItem>
        <DropdownMenuItem onSelect={reported(() => showDialog(BackupProjectDialog, { projectPath }))}>
          {tc("projects:menuitem:backup")}
        </DropdownMenuItem>
        <DropdownMenuItem
          className="text-destructive"
          onSelect={reported(() => showDialog(RemoveProjectDialog, { project: { path: projectPath, is_exists: true } }))}
        >
          {tc("projects:remove project")}
        </DropdownMenuItem>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}
