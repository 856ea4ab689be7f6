// Creating, editing and duplicating a custom project template. Nothing is
// written before "Save"; a refused save leaves everything as entered.

import { useMemo, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { ComboBox } from "@/components/ComboBox";
import { FilePathField } from "@/components/common-setting-parts";
import { ReorderableList, ReorderableListContextInternal, useReorderableList } from "@/components/ReorderableList";
import { TemplateSelect } from "@/components/TemplateSelect";
import { commands } from "@/lib/bindings";
import type { TemplateDetails, TemplateEntry } from "@/lib/bindings-types";
import { DialogFooter, DialogTitle, type DialogContext } from "@/lib/dialog";
import { tc, tt, useText } from "@/lib/i18n";
import { queryClient } from "@/lib/query-client";
import {
  isEditorValid,
  isPackageRowValid,
  isUnityRange,
  packageCandidates,
  packageOptionsForRow,
  packageRowsOf,
  unityCandidates,
  versionCandidates,
  vpmPackagesOf,
  type PackageRow,
} from "@/lib/template-editor";
import { reportThrownError, toastError } from "@/lib/toast";

const BLANK_TEMPLATE = "com.kelvoran.brumo.blank";

export function TemplateEditorDialog({
  templates,
  favoriteTemplates,
  template,
  templateId,
  dialog,
}: {
  templates: TemplateEntry[];
  favoriteTemplates: string[];
  template: TemplateDetails | null;
  templateId: string | null;
  dialog: DialogContext<boolean>;
}) {
  const [name, setName] = useState(template?.display_name ?? "");
  const [baseId, setBaseId] = useState(template?.base ?? BLANK_TEMPLATE);
  const [unityRange, setUnityRange] = useState(template?.unity_version ?? "");
  const rows = useReorderableList<PackageRow>({
    defaultValue: { name: "", range: "" },
    defaultArray: () => packageRowsOf(template?.vpm_dependencies),
    allowEmpty: false,
    reorderable: false,
  });
  const unityPackages = useReorderableList<string>({
    defaultValue: "",
    defaultArray: template?.unity_packages ?? [],
    reorderable: false,
    addable: false,
  });
  const [saving, setSaving] = useState(false);

  const packagesQuery = useQuery({ queryKey: ["environmentPackages"], queryFn: commands.environmentPackages });
  const candidates = useMemo(() => packageCandidates(packagesQuery.data ?? []), [packagesQuery.data]);
  const anyVersion = tt("templates:dialog:any version");
  const unityOptions = useMemo(
    () => unityCandidates(templates, baseId, anyVersion, (version) => tt("templates:dialog:any unity specified version", { version })),
    [templates, baseId, anyVersion],
  );

  const valid = isEditorValid(name, unityRange, rows.value);
  // The fields and tables are named by the labels and headings they sit under.
  const unityRangeLabel = useText("templates:dialog:unity version");
  const packagesLabel = useText("general:packages");
  const packageNameLabel = useText("general:name");
  const packageRangeLabel = useText("general:version");
  const unityPackagesLabel = useText("templates:dialog:unitypackages");

  const addUnityPackages = async () => {
    try {
      const paths = await commands.environmentPickUnityPackages();
      unityPackages.setList((current) => [...current, ...paths]);
    } catch (error) {
      reportThrownError(error);
    }
  };

  const save = async () => {
    setSaving(true);
    try {
      await commands.environmentSaveTemplate({
        id: templateId,
        base: baseId,
        name,
        unityRange,
        vpmPackages: vpmPackagesOf(rows.value),
        unityPackages: unityPackages.value,
      });
      await queryClient.invalidateQueries({ queryKey: ["environmentProjectCreationInformation"] });
      dialog.close(true);
    } catch (error) {
      reportThrownError(error);
    } finally {
      setSaving(false);
    }
  };

  return (
    // Rows added to its tables make it taller: the dialog keeps its top where
    // it opened (see the stylesheet), so that what is under the pointer stays.
    <div className="flex flex-col gap-3 min-h-0 overflow-hidden" data-dialog-grows>
      <DialogTitle>{tc(templateId === null ? "templates:dialog:create template" : "templates:dialog:edit template")}</DialogTitle>
      <section className="shrink-0">
        <h3 className="font-bold mb-2">{tc("templates:dialog:general information")}</h3>
        <div className="grid grid-cols-[max-content_1fr] gap-x-3 gap-y-2 items-center">
          <label htmlFor="template-name">
            {tc("general:name")}
            {":"}
          </label>
          <Input
            id="template-name"
            value={name}
            placeholder="Your New Template"
            aria-invalid={name === ""}
            onChange={(e) => setName(e.target.value)}
          />
          <label htmlFor="template-base">
            {tc("templates:dialog:base template")}
            {":"}
          </label>
          <TemplateSelect
            value={baseId}
            onValueChange={setBaseId}
            templates={templates}
            favoriteTemplates={favoriteTemplates}
            selectTriggerId="template-base"
            excludeNoIdTemplates
          />
          <span>
            {tc("templates:dialog:unity version")}
            {":"}
          </span>
          <ComboBox
            aria-label={unityRangeLabel}
            options={unityOptions}
            value={unityRange}
            onChange={setUnityRange}
            aria-invalid={!isUnityRange(unityRange)}
          />
        </div>
      </section>
      <section className="flex flex-col min-h-0 shrink">
        <h3 className="font-bold mb-2">{tc("general:packages")}</h3>
        <div className="max-h-[30dvh] overflow-y-auto border rounded-md">
          <table className="w-full text-left" aria-label={packagesLabel}>
            <thead>
              <tr>
                <th className="px-2">{tc("general:name")}</th>
                <th className="px-2">{tc("general:version")}</th>
                <th />
              </tr>
            </thead>
            <tbody>
              <ReorderableList
                context={rows}
                renderItem={(row, id) => {
                  const index = rows[ReorderableListContextInternal].list.findIndex((item) => item.id === id);
                  const own = candidates.find((c) => c.name === row.name);
                  return (
                    <>
                      <td className="px-2 py-1">
                        <ComboBox
                          aria-label={packageNameLabel}
                          options={packageOptionsForRow(candidates, rows.value, index)}
                          value={row.name}
                          onChange={(value) => rows.update(id, (old) => ({ ...old, name: value }))}
                        />
                      </td>
                      <td className="px-2 py-1">
                        <ComboBox
                          aria-label={packageRangeLabel}
                          options={own ? versionCandidates(own.versions, anyVersion) : []}
                          value={row.range}
                          onChange={(value) => rows.update(id, (old) => ({ ...old, range: value }))}
                          aria-invalid={!isPackageRowValid(row)}
                        />
                      </td>
                    </>
                  );
                }}
              />
            </tbody>
          </table>
        </div>
      </section>
      <section className="flex flex-col min-h-0 shrink">
        <div className="flex flex-row items-center mb-2">
          <h3 className="font-bold grow">{tc("templates:dialog:unitypackages")}</h3>
          <Button onClick={() => void addUnityPackages()}>{tc("general:button:add")}</Button>
        </div>
        <div className="max-h-[30dvh] overflow-y-auto border rounded-md">
          <table className="w-full" aria-label={unityPackagesLabel}>
            <tbody>
              <ReorderableList
                context={unityPackages}
                ifEmpty={() => (
                  <tr>
                    <td className="text-center p-2">{tc("templates:dialog:no unitypackages")}</td>
                  </tr>
                )}
                renderItem={(path, id) => (
                  <td className="px-2 py-1">
                    <FilePathField
                      path={path}
                      label={unityPackagesLabel}
                      withOpen={false}
                      pick={() => void replaceUnityPackage(path, (p) => unityPackages.update(id, p))}
                    />
                  </td>
                )}
              />
            </tbody>
          </table>
        </div>
      </section>
      <DialogFooter className="shrink-0">
        <Button variant="ghost" onClick={() => dialog.close(false)}>
          {tc("general:button:cancel")}
        </Button>
        <Button disabled={!valid || saving} onClick={() => void save()}>
          {tc("general:button:save")}
        </Button>
      </DialogFooter>
    </div>
  );
}

async function replaceUnityPackage(current: string, replace: (path: string) => void) {
  try {
    const result = await commands.environmentPickUnityPackage({ current });
    if (result.type === "InvalidSelection") toastError(tc("general:toast:invalid file"));
    else if (result.type === "Successful") replace(result.new_path);
  } catch (error) {
    reportThrownError(error);
  }
}
