// The template picker with its favourites group, the favourite star, and the
// project-name check shared by the create and copy dialogs.

import { useEffect, useState, type ReactNode } from "react";
import { useQuery } from "@tanstack/react-query";
import { RefreshCw } from "lucide-react";
import {
  Select,
  SelectContent,
  SelectGroup,
  SelectItem,
  SelectLabel,
  SelectSeparator,
  SelectTrigger,
  SelectValue,
} from "@/components/ui/select";
import { Tooltip } from "@/components/ui/tooltip";
import { commands } from "@/lib/bindings";
import type { CheckProjectNameResult, TemplateEntry } from "@/lib/bindings-types";
import { tc, useText } from "@/lib/i18n";
import { cn } from "@/lib/cn";

export type TemplateCategory = "builtin" | "quelb" | "diz";

const BRUMO = "com.kelvoran.brumo.";
const USER = "com.kelvoran.brumo.user.";
const DIZ = "com.kelvoran.brumo.diz.";

export function templateCategory(id: string): TemplateCategory {
  if (id.startsWith(DIZ)) return "diz";
  if (id.startsWith(USER)) return "quelb";
  if (id.startsWith(BRUMO)) return "builtin";
  return "quelb";
}

const BUILTIN_NAMES: Record<string, string> = {
  "com.kelvoran.brumo.ziruro.avatars": "projects:template-name:avatars",
  "com.kelvoran.brumo.ziruro.worlds": "projects:template-name:worlds",
  "com.kelvoran.brumo.blank": "projects:template-name:blank",
};

export function templateDisplayName(template: Pick<TemplateEntry, "id" | "display_name">) {
  const key = BUILTIN_NAMES[template.id];
  return key ? tc(key) : template.display_name;
}

// Templates made by users or taken from the peer cannot serve as a base.
export function templateBaseId(id: string): string | null {
  return id.startsWith(USER) || id.startsWith(DIZ) ? null : id;
}

const GROUP_ORDER = ["favorites", "builtin", "quelb", "diz"] as const;
type Group = (typeof GROUP_ORDER)[number];

export interface TemplateGroupItem {
  template: TemplateEntry;
  value: string; // "main-<id>", or "proxy-<id>" for a favourite's second place
}

export function groupTemplates(
  templates: TemplateEntry[],
  favoriteTemplates: string[],
  excludeNoIdTemplates = false,
): [Group, TemplateGroupItem[]][] {
  const groups: Record<Group, TemplateGroupItem[]> = { favorites: [], builtin: [], quelb: [], diz: [] };
  const favorites = new Set(favoriteTemplates);
  for (const template of templates) {
    if (excludeNoIdTemplates && templateBaseId(template.id) === null) continue;
    const favorite = favorites.has(template.id);
    if (favorite) groups.favorites.push({ template, value: `main-${template.id}` });
    groups[templateCategory(template.id)].push({ template, value: `${favorite ? "proxy" : "main"}-${template.id}` });
  }
  return GROUP_ORDER.filter((g) => groups[g].length > 0).map((g) => [g, groups[g]]);
}

export function templateIdOfValue(value: string): string {
  return value.slice(value.indexOf("-") + 1);
}

export function TemplateSelect({
  value,
  onValueChange,
  templates,
  favoriteTemplates,
  selectTriggerId,
  excludeNoIdTemplates = false,
  className,
}: {
  value: string;
  onValueChange: (id: string) => void;
  templates: TemplateEntry[];
  favoriteTemplates: string[];
  selectTriggerId?: string;
  excludeNoIdTemplates?: boolean;
  className?: string;
}) {
  const groups = groupTemplates(templates, favoriteTemplates, excludeNoIdTemplates);
  return (
    <Select value={`main-${value}`} onValueChange={(v) => onValueChange(templateIdOfValue(v))}>
      <SelectTrigger id={selectTriggerId}>
        <SelectValue className={className} />
      </SelectTrigger>
      <SelectContent>
        {groups.map(([group, items], index) => (
          <SelectGroup key={group}>
            {index > 0 && <SelectSeparator />}
            <SelectLabel>{tc(`projects:template-category:${group}`)}</SelectLabel>
            {items.map(({ template, value: itemValue }) => {
              const reason = !template.available
                ? "projects:tooltip:template-unavailable"
                : template.unity_versions.length === 0
                  ? "projects:tooltip:template-no-unity"
                  : null;
              const item = (
                <SelectItem key={itemValue} value={itemValue} disabled={reason !== null}>
                  {templateDisplayName(template)}
                </SelectItem>
              );
              return reason ? (
                <Tooltip key={itemValue} content={tc(reason)}>
                  <div>{item}</div>
                </Tooltip>
              ) : (
                item
              );
            })}
          </SelectGroup>
        ))}
      </SelectContent>
    </Select>
  );
}

export type ProjectNameCheckState = CheckProjectNameResult | "checking";

// The typed name, once it has rested for `delay` milliseconds.
export function useDebounced<T>(value: T, delay: number): T {
  const [debounced, setDebounced] = useState(value);
  useEffect(() => {
    const timer = setTimeout(() => setDebounced(value), delay);
    return () => clearTimeout(timer);
  }, [value, delay]);
  return debounced;
}

export function useProjectNameCheck(basePath: string, projectName: string): ProjectNameCheckState {
  const name = projectName.trim();
  const delayed = useDebounced(name, 500);
  const query = useQuery({
    queryKey: ["environmentCheckProjectName", basePath, delayed],
    queryFn: () => commands.environmentCheckProjectName({ basePath, projectName: delayed }),
  });
  if (delayed !== name || query.isFetching || query.data === undefined) return "checking";
  return query.data;
}

const HINTS: Record<CheckProjectNameResult, [key: string, colour: string]> = {
  Ok: ["projects:hint:create project ready", "text-success"],
  InvalidNameForFolderName: ["projects:hint:invalid project name", "text-destructive"],
  MayCompatibilityProblem: ["projects:hint:warn symbol in project name", "text-warning"],
  WideChar: ["projects:hint:warn multibyte char in project name", "text-warning"],
  AlreadyExists: ["projects:hint:project already exists", "text-destructive"],
};

export function ProjectNameCheckHint({ projectNameCheckState }: { projectNameCheckState: ProjectNameCheckState }) {
  const checkingLabel = useText("general:loading...");
  if (projectNameCheckState === "checking") return <RefreshCw className="size-4 animate-spin" aria-label={checkingLabel} />;
  const [key, colour] = HINTS[projectNameCheckState];
  return <p className={cn("text-sm whitespace-normal", colour)}>{tc(key)}</p>;
}

// Where the new project will be. Its path keeps its spaces as typed (a blank
// at a name's end is part of the folder's name) and wraps anywhere: a long
// name without a break would push the dialog's buttons out of reach.
function PathChip({ children }: { children?: ReactNode }) {
  return <span className="font-mono text-sm bg-secondary rounded px-1 whitespace-pre-wrap wrap-anywhere">{children}</span>;
}

export function NewProjectPathHint({ path }: { path: string }) {
  return <p className="text-sm">{tc("projects:hint:path of creating project", { path }, { path: PathChip })}</p>;
}

// Whether a create or copy may go ahead with this check state.
export function projectNameAllowsCreate(state: ProjectNameCheckState): boolean {
  return state !== "checking" && state !== "AlreadyExists" && state !== "InvalidNameForFolderName";
}
