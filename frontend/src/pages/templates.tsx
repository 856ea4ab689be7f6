// The templates page: built-in, custom and DIZ templates, with favourites,
// the template editor, import, export and removal of custom templates.

import { Suspense, type ReactNode } from "react";
import { useQuery, useSuspenseQuery } from "@tanstack/react-query";
import { CircleX, Ellipsis, Star } from "lucide-react";
import { SplitButton } from "@/components/SplitButton";
import { Button } from "@/components/ui/button";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from "@/components/ui/dropdown-menu";
import { Tooltip } from "@/components/ui/tooltip";
import { Loading } from "@/components/Loading";
import { PageColumn, PageHeaderBar } from "@/components/PageLayout";
import { ScrollableCardTable } from "@/components/ScrollableCardTable";
import { TabSelector } from "@/components/TabSelector";
import { TemplateEditorDialog } from "@/components/TemplateEditorDialog";
import { FavoriteStar } from "@/components/FavoriteStar";
import { templateBaseId, templateCategory, templateDisplayName, type TemplateCategory } from "@/components/TemplateSelect";
import { commands } from "@/lib/bindings";
import type { TemplateEntry, UiProjectCreationInformation } from "@/lib/bindings-types";
import { cn } from "@/lib/cn";
import { formatDateTime, formatLastModified } from "@/lib/dates";
import { DialogDescription, DialogFooter, DialogTitle, showDialog, type DialogContext } from "@/lib/dialog";
import { usePrevPathName } from "@/lib/hooks";
import { breakAfterDots, tc, tt, useText } from "@/lib/i18n";
import { queryClient } from "@/lib/query-client";
import { handleTemplateImportResult } from "@/components/template-import";
import { reportThrownError, toastSuccess } from "@/lib/toast";

const INFO_KEY = ["environmentProjectCreationInformation"] as const;
const CATEGORY_ORDER: TemplateCategory[] = ["builtin", "quelb", "diz"];

// Favourites first within each category; categories in a fixed order; the
// program's order inside each group.
export function orderedTemplates(templates: TemplateEntry[], favorites: string[]): TemplateEntry[] {
  const favorite = new Set(favorites);
  const ordered: TemplateEntry[] = [];
  for (const category of CATEGORY_ORDER) {
    const inCategory = templates.filter((t) => templateCategory(t.id) === category);
    ordered.push(...inCategory.filter((t) => favorite.has(t.id)), ...inCategory.filter((t) => !favorite.has(t.id)));
  }
  return ordered;
}

export async function setTemplateFavorite(templateId: string, favorite: boolean) {
  await queryClient.cancelQueries({ queryKey: INFO_KEY });
  const previous = queryClient.getQueryData<UiProjectCreationInformation>(INFO_KEY);
  if (previous) {
    const rest = previous.favorite_templates.filter((id) => id !== templateId);
    queryClient.setQueryData<UiProjectCreationInformation>(INFO_KEY, {
      ...previous,
      favorite_templates: favorite
        ? previous.favorite_templates.includes(templateId)
          ? previous.favorite_templates
          : [...rest, templateId]
        : rest,
    });
  }
  try {
    await commands.environmentSetTemplateFavorite({ templateId, favorite });
  } catch (error) {
    reportThrownError(error);
    queryClient.setQueryData(INFO_KEY, previous);
  }
}

export async function openTemplateEditor(information: UiProjectCreationInformation, source: { id: string; keepId: boolean } | null) {
  try {
    const template = source ? await commands.environmentGetQuelbTemplate({ id: source.id }) : null;
    await showDialog(TemplateEditorDialog, {
      templates: information.templates,
      favoriteTemplates: information.favorite_templates,
      template,
      templateId: source?.keepId ? source.id : null,
    });
  } catch (error) {
    reportThrownError(error);
  }
}

export async function importTemplates() {
  try {
    await handleTemplateImportResult(await commands.environmentImportTemplate());
  } catch (error) {
    reportThrownError(error);
  }
}

function RemoveTemplateDialog({ displayName, dialog }: { displayName: string; dialog: DialogContext<boolean> }) {
  return (
    <>
      <DialogTitle>{tc("templates:dialog:remove template")}</DialogTitle>
      <DialogDescription>{tc("templates:dialog:confirm remove template", { displayName })}</DialogDescription>
      <DialogFooter>
        <Button variant="ghost" onClick={() => dialog.close(false)}>
          {tc("general:button:cancel")}
        </Button>
        <Button variant="destructive" onClick={() => dialog.close(true)}>
          {tc("general:button:delete")}
        </Button>
      </DialogFooter>
    </>
  );
}

export async function removeTemplate(template: TemplateEntry) {
  try {
    if (!(await showDialog(RemoveTemplateDialog, { displayName: template.display_name }))) return;
    try {
      await commands.environmentRemoveTemplate({ id: template.id });
      toastSuccess(tc("template:toast:removed"));
    } catch (error) {
      reportThrownError(error);
    }
    await queryClient.invalidateQueries({ queryKey: INFO_KEY });
  } catch (error) {
    reportThrownError(error);
  }
}

async function exportTemplate(id: string) {
  try {
    await commands.environmentExportTemplate({ id });
  } catch (error) {
    reportThrownError(error);
  }
}

export async function openDizTemplate(template: TemplateEntry) {
  try {
    if (template.source_path == null) throw new Error("DIZ Template path not found (bug(");
    await commands.utilOpen({ path: template.source_path, ifNotExists: "ErrorIfNotExists" });
  } catch (error) {
    reportThrownError(error);
  }
}

export function Page() {
  const information = useQuery({ queryKey: INFO_KEY, queryFn: commands.environmentProjectCreationInformation });
  const previousPath = usePrevPathName();
  return (
    <PageColumn className="h-full">
      <PageHeaderBar
        leading={<TabSelector pageType="/packages/templates" />}
        trailing={
          <SplitButton
            disabled={information.data === undefined}
            onClick={() => information.data && void openTemplateEditor(information.data, null)}
            items={[{ label: tc("templates:button:import template"), onSelect: () => void importTemplates() }]}
          >
            {tc("templates:create template")}
          </SplitButton>
        }
      />
      <main className={cn("flex flex-col grow min-h-0", previousPath.startsWith("/packages") && "slide-left")}>
        {/* Fixed widths: a template with a longer name or id wraps within its
            column instead of moving every column; the date and the category
            have room for their longest translation and wrap beyond it. */}
        <ScrollableCardTable className="grow min-h-0" layout="fixed">
          <colgroup>
            <col className="w-8" />
            <col />
            <col />
            <col className="w-48" />
            <col className="w-32" />
            <col className="w-28 compact:w-24" />
          </colgroup>
          <thead className="sticky top-0 z-10 bg-card">
            <tr>
              <th className="px-2">
                <Star className="size-4" />
              </th>
              <th className="px-2 py-1">{tc("general:name")}</th>
              <th className="px-2 py-1">{tc("templates:id")}</th>
              <th className="px-2 py-1">{tc("general:last modified")}</th>
              <th className="px-2 py-1">{tc("templates:category")}</th>
              <th />
            </tr>
          </thead>
          <Suspense
            fallback={
              <tbody>
                <tr>
                  <td colSpan={6}>
                    <Loading loadingText={tt("general:loading...")} />
                  </td>
                </tr>
              </tbody>
            }
          >
            <TemplateRows />
          </Suspense>
        </ScrollableCardTable>
      </main>
    </PageColumn>
  );
}

function TemplateRows() {
  const { data: information } = useSuspenseQuery({ queryKey: INFO_KEY, queryFn: commands.environmentProjectCreationInformation });
  const favorites = new Set(information.favorite_templates);
  return (
    <tbody data-focus-place="templates">
      {orderedTemplates(information.templates, information.favorite_templates).map((template) => (
        <TemplateRow key={template.id} template={template} favorite={favorites.has(template.id)} information={information} />
      ))}
    </tbody>
  );
}

function Faint({ children }: { children: ReactNode }) {
  return <span className="text-muted-foreground">{children}</span>;
}

// Names and ids come from files anyone can hand over: a long one wraps
// within its column, an id after its dots where it can.
const WRAPPING = "whitespace-normal wrap-anywhere";

function TemplateRow({
  template,
  favorite,
  information,
}: {
  template: TemplateEntry;
  favorite: boolean;
  information: UiProjectCreationInformation;
}) {
  const category = templateCategory(template.id);
  const shownId = templateBaseId(template.id);
  return (
    <tr className="group even:bg-secondary/30" data-template-id={template.id} data-focus-place={template.id}>
      <td className="px-2">
        <FavoriteStar favorite={favorite} disabled={category === "diz"} onToggle={() => void setTemplateFavorite(template.id, !favorite)} />
      </td>
      <td className={cn("px-2 py-1", WRAPPING)}>{templateDisplayName(template)}</td>
      <td className={cn("px-2 py-1", WRAPPING)}>{shownId == null ? <Faint>{tc("template:no id")}</Faint> : breakAfterDots(shownId)}</td>
      <td className={cn("px-2 py-1", WRAPPING)}>
        {template.update_date == null ? (
          <Faint>{tc("general:unknown date")}</Faint>
        ) : (
          <Tooltip content={formatDateTime(template.update_date)}>
            <span>{formatLastModified(template.update_date)}</span>
          </Tooltip>
        )}
      </td>
      <td className={cn("px-2 py-1", WRAPPING)}>
        <Tooltip content={tc(`templates:tooltip:category:${category}`)}>
          <span>{tc(`templates:category:${category}`)}</span>
        </Tooltip>
      </td>
      <td className="px-2 py-1">
        <div className="flex flex-row gap-1 items-center justify-end">
          <RemoveButton template={template} category={category} />
          <TemplateMenu template={template} category={category} information={information} />
        </div>
      </td>
    </tr>
  );
}

const REMOVE_REFUSALS: Partial<Record<TemplateCategory, string>> = {
  builtin: "templates:tooltip:remove builtin template",
  diz: "templates:tooltip:remove diz template",
};

function RemoveButton({ template, category }: { template: TemplateEntry; category: TemplateCategory }) {
  const refusal = REMOVE_REFUSALS[category];
  // Named for what it does; the tooltip may say instead why it cannot.
  const removeLabel = useText("templates:tooltip:remove template");
  return (
    <Tooltip content={refusal ? tc(refusal) : removeLabel}>
      <Button
        variant="ghost"
        size="icon"
        aria-label={removeLabel}
        aria-disabled={refusal !== undefined}
        className={cn(refusal !== undefined && "opacity-50 cursor-default hover:bg-transparent")}
        onClick={refusal === undefined ? () => void removeTemplate(template) : undefined}
      >
        <CircleX className="size-5 text-destructive" />
      </Button>
    </Tooltip>
  );
}

function TemplateMenu({
  template,
  category,
  information,
}: {
  template: TemplateEntry;
  category: TemplateCategory;
  information: UiProjectCreationInformation;
}) {
  const moreOptions = useText("general:button:more options");
  const trigger = (
    <Button variant="ghost" size="icon" aria-label={moreOptions} disabled={category === "builtin"}>
      <Ellipsis className="size-5" />
    </Button>
  );
  if (category === "builtin") return trigger;
  return (
    <DropdownMenu>
      <DropdownMenuTrigger asChild>{trigger}</DropdownMenuTrigger>
      <DropdownMenuContent>
        {category === "diz" ? (
          <DropdownMenuItem onSelect={() => void openDizTemplate(template)}>{tc("templates:menuitem:open diz template")}</DropdownMenuItem>
        ) : (
          <>
            <DropdownMenuItem onSelect={() => void openTemplateEditor(information, { id: template.id, keepId: true })}>
              {tc("templates:menuitem:edit template")}
            </DropdownMenuItem>
            <DropdownMenuItem onSelect={() => void openTemplateEditor(information, { id: template.id, keepId: false })}>
              {tc("templates:menuitem:duplicate template")}
            </DropdownMenuItem>
            {template.has_unitypackage ? (
              <Tooltip content={tc("templates:tooltip:export template with unitypackage")}>
                <DropdownMenuItem className="opacity-50" aria-disabled onSelect={(e) => e.preventDefault()}>
                  {tc("templates:menuitem:export template")}
                </DropdownMenuItem>
              </Tooltip>
            ) : (
              <DropdownMenuItem onSelect={() => void exportTemplate(template.id)}>
                {tc("templates:menuitem:export template")}
              </DropdownMenuItem>
            )}
          </>
        )}
      </DropdownMenuContent>
    </DropdownMenu>
  );
}
