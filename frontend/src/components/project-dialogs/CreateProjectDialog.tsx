// Creating a new project from a template.

import { useId, useState } from "react";
import { RefreshCw } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/ui/select";
import {
  NewProjectPathHint,
  ProjectNameCheckHint,
  projectNameAllowsCreate,
  TemplateSelect,
  useProjectNameCheck,
} from "@/components/TemplateSelect";
import { projectSearch } from "@/lib/project-address";
import { commands } from "@/lib/bindings";
import type { CreateProjectResult, TemplateEntry, UiProjectCreationInformation } from "@/lib/bindings-types";
import { DialogFooter, DialogTitle, openDialog, type DialogContext } from "@/lib/dialog";
import { pathSeparator } from "@/lib/global-info";
import { tc, useText } from "@/lib/i18n";
import type { NavigateToProject } from "@/lib/projects";
import { queryClient } from "@/lib/query-client";
import { PROJECTS_KEY } from "@/lib/project-list-queries";
import { CANCELLED } from "@/lib/call-async-command";
import { runWatched, type InstallWatch } from "@/lib/package-install-progress";
import { InstallCancelButton, PackageInstallProgressWhenListed } from "@/components/package-install-progress";
import { showPackageFailure } from "@/components/project-dialogs/MissingDependenciesDialog";
import { reportThrownError, toastError, toastInfo, toastSuccess } from "@/lib/toast";

export interface CreateProjectChoices {
  templateId: string;
  unityVersion: string;
  projectLocation: string;
  projectName: string;
}

export function initialTemplateId(templates: TemplateEntry[], lastUsed: string | null): string {
  const last = templates.find((t) => t.id === lastUsed);
  if (last && last.available && last.unity_versions.length > 0) return last.id;
  return templates[0]?.id ?? "";
}

// The location options: the picked folder first unless it is a recent one,
// then the recent folders, newest first.
export function locationOptions(picked: string, recent: string[]): string[] {
  const newestFirst = [...recent].reverse();
  return newestFirst.includes(picked) ? newestFirst : [picked, ...newestFirst];
}

// Why a creation the program refused did not happen, as a message key.
export function createFailureKey(result: CreateProjectResult): string | null {
  switch (result) {
    case "AlreadyExists":
      return "projects:hint:project already exists";
    case "TemplateNotFound":
      return "projects:toast:template not found";
    default:
      return null;
  }
}

export function CreateProjectDialog({
  information,
  previous,
  error,
  dialog,
}: {
  information: UiProjectCreationInformation;
  previous: CreateProjectChoices | null;
  error: string | null;
  dialog: DialogContext<CreateProjectChoices | null>;
}) {
  const { templates } = information;
  const [templateId, setTemplateId] = useState(previous?.templateId ?? initialTemplateId(templates, information.last_used_template));
  const template = templates.find((t) => t.id === templateId);
  const versions = template?.unity_versions ?? [];
  const [unityVersion, setUnityVersion] = useState(previous?.unityVersion ?? versions[0] ?? "");
  const [projectName, setProjectName] = useState(previous?.projectName ?? "New Project");
  const [picked, setPicked] = useState(previous?.projectLocation ?? information.default_path);
  const [location, setLocation] = useState(previous?.projectLocation ?? information.default_path);
  const name = projectName.trim();
  const check = useProjectNameCheck(location, name);
  const unityLabelId = useId();
  const nameLabel = useText("projects:dialog:project name");
  const locationLabel = useText("setup:project-path:heading");

  const chooseTemplate = (id: string) => {
    setTemplateId(id);
    setUnityVersion(templates.find((t) => t.id === id)?.unity_versions[0] ?? "");
  };
  const pick = async () => {
    try {
      const result = await commands.environmentPickProjectDefaultPath();
      if (result.type === "InvalidSelection") toastError(tc("general:toast:invalid directory"));
      else if (result.type === "Successful") {
        setPicked(result.new_path);
        setLocation(result.new_path);
      }
    } catch (e) {
      reportThrownError(e);
    }
  };

  return (
    <>
      <DialogTitle>{tc("projects:create new project")}</DialogTitle>
      <div className="flex flex-col gap-2">
        <label className="flex items-center gap-2">
          <span className="whitespace-nowrap">{tc("projects:template")}</span>
          <TemplateSelect
            value={templateId}
            onValueChange={chooseTemplate}
            templates={templates}
            favoriteTemplates={information.favorite_templates}
          />
        </label>
        <label className="flex items-center gap-2">
          <span className="whitespace-nowrap" id={unityLabelId}>
            {tc("projects:template:unity version")}
          </span>
          <Select value={unityVersion} onValueChange={setUnityVersion} disabled={versions.length === 1}>
            <SelectTrigger aria-labelledby={unityLabelId}>
              <SelectValue />
            </SelectTrigger>
            <SelectContent>
              {versions.map((v, i) => (
                <SelectItem key={v} value={v}>
                  {v}
                  {i === 0 && versions.length > 1 && <span className="text-success ml-2">{tc("projects:latest")}</span>}
                </SelectItem>
              ))}
            </SelectContent>
          </Select>
        </label>
        <Input value={projectName} onChange={(e) => setProjectName(e.target.value)} aria-label={nameLabel} />
        <div className="flex items-center gap-2">
          <Select value={location} onValueChange={setLocation}>
            <SelectTrigger aria-label={locationLabel}>
              <span className="truncate">{location}</span>
            </SelectTrigger>
            <SelectContent>
              {locationOptions(picked, information.recent_project_locations).map((l) => (
                <SelectItem key={l} value={l}>
                  {l}
                </SelectItem>
              ))}
            </SelectContent>
          </Select>
          <Button onClick={() => void pick()}>{tc("general:button:select")}</Button>
        </div>
        <NewProjectPathHint path={`${location}${pathSeparator()}${name}`} />
        <ProjectNameCheckHint projectNameCheckState={check} />
        {error && (
          <p className="text-sm text-destructive" data-testid="create-error">
            {tc(error)}
          </p>
        )}
      </div>
      <DialogFooter>
        <Button onClick={() => dialog.close(null)}>{tc("general:button:cancel")}</Button>
        <Button
          disabled={!projectNameAllowsCreate(check)}
          onClick={() => dialog.close({ templateId, unityVersion, projectLocation: location, projectName: name })}
        >
          {tc("projects:button:create")}
        </Button>
      </DialogFooter>
    </>
  );
}

// The packages' progress shows once the program installs them, after the
// project's files are in place.
function CreatingView({ watch }: { watch: InstallWatch }) {
  return (
    <>
      <DialogTitle>{tc("projects:create new project")}</DialogTitle>
      <p className="flex items-center gap-2">
        <RefreshCw className="size-4 animate-spin" />
        {tc("projects:creating project...")}
      </p>
      <PackageInstallProgressWhenListed watch={watch} />
      <DialogFooter>
        <InstallCancelButton watch={watch} />
        <Button disabled>{tc("projects:button:create")}</Button>
      </DialogFooter>
    </>
  );
}

// The new project's folder, as the pages name it (and the program its
// packages' progress): the location without separators at its end, the
// system's separator and the name.
export function newProjectPath(choices: Pick<CreateProjectChoices, "projectLocation" | "projectName">): string {
  const separator = pathSeparator();
  let base = choices.projectLocation;
  while (base.endsWith("/") || base.endsWith(separator)) base = base.slice(0, -1);
  return `${base}${separator}${choices.projectName}`;
}

export async function startCreateProject(navigate: NavigateToProject): Promise<void> {
  using handle = openDialog();
  try {
    const information = await commands.environmentProjectCreationInformation();
    let previous: CreateProjectChoices | null = null;
    let error: string | null = null;
    for (;;) {
      const choices: CreateProjectChoices | null = await handle.ask(CreateProjectDialog, { information, previous, error });
      if (choices === null) return;
      let listRead: Promise<void>;
      let result: CreateProjectResult | typeof CANCELLED;
      try {
        result = await runWatched(
          newProjectPath(choices),
          (watch) => handle.replace(<CreatingView watch={watch} />),
          () =>
            commands.environmentCreateProject({
              basePath: choices.projectLocation,
              projectName: choices.projectName,
              templateId: choices.templateId,
              templateVersion: information.templates_version,
              unityVersion: choices.unityVersion,
            }),
        );
      } finally {
        // A creation whose packages no repository offers has still made and
        // registered the folder: the list is read again whatever the answer.
        listRead = queryClient.invalidateQueries({ queryKey: PROJECTS_KEY });
      }
      if (result === CANCELLED) {
        // The program took the half-made project away again: nothing was created.
        handle.close();
        toastInfo(tc("projects:toast:creation cancelled"));
        return;
      }
      // A refused creation is an answer, not a failure: the user chooses again.
      error = createFailureKey(result);
      if (error === null) {
        handle.close();
        toastSuccess(tc("projects:toast:project created"));
        await listRead;
        await navigate({ to: "/projects/manage", search: await projectSearch(newProjectPath(choices)) });
        return;
      }
      toastError(tc(error));
      previous = choices;
    }
  } catch (e) {
    handle.close();
    await showPackageFailure(e);
  }
}
