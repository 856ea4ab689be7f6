// Adding one repository by its URL and request headers (also the target of add-repository links): the program
// downloads it and finds duplicates; nothing is written before the user confirms.

import { useState, type KeyboardEvent } from "react";
import { Collapsible as CollapsiblePrimitive } from "radix-ui";
import { ChevronDown, TriangleAlert } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { ReorderableList, useReorderableList } from "@/components/ReorderableList";
import { REPOSITORIES_INFO_KEY } from "@/components/package-table/repository-visibility";
import { commands } from "@/lib/bindings";
import type { DownloadRepositoryResult, UiRemoteRepositoryInfo, UiRepositoryDescriptor } from "@/lib/bindings-types";
import { DialogFooter, DialogTitle, openDialog, type DialogContext } from "@/lib/dialog";
import { SlashBreaks, tc, useText } from "@/lib/i18n";
import { CURATED_REPOSITORY, OFFICIAL_REPOSITORY, packageDisplayName } from "@/lib/package-rows";
import { repositoryName } from "@/lib/repositories";
import { queryClient } from "@/lib/query-client";
import { toastError, toastSuccess } from "@/lib/toast";

export const OFFICIAL_REPOSITORY_ID = OFFICIAL_REPOSITORY;
export const CURATED_REPOSITORY_ID = CURATED_REPOSITORY;

export interface HeaderRow {
  name: string;
  value: string;
}

const BLANK_ROW: HeaderRow = { name: "", value: "" };

// What the user typed in the entry step.
export interface EntryInput {
  url: string;
  headers: HeaderRow[];
}

// HTTP's token characters, the only ones a header name may hold.
const HEADER_NAME = /^[A-Za-z0-9!#$%&'*+\-.^_`|~]+$/;
// Tab, visible ASCII, and anything beyond ASCII.
const HEADER_VALUE = /^[\t\u0020-\u007e\u0080-\u{10ffff}]*$/u;

export interface HeaderProblems {
  invalidNames: boolean;
  invalidValues: boolean;
  duplicated: boolean;
}

export function headerProblems(rows: HeaderRow[]): HeaderProblems {
  const problems = { invalidNames: false, invalidValues: false, duplicated: false };
  const seen = new Set<string>();
  for (const row of rows) {
    const name = row.name.trim();
    const value = row.value.trim();
    if (name === "" && value === "") continue;
    if (!HEADER_NAME.test(name)) problems.invalidNames = true;
    if (seen.has(name)) problems.duplicated = true;
    seen.add(name);
    if (!HEADER_VALUE.test(value)) problems.invalidValues = true;
  }
  return problems;
}

export function canAddRepository(input: EntryInput): boolean {
  const problems = headerProblems(input.headers);
  return input.url.trim() !== "" && !problems.invalidNames && !problems.invalidValues && !problems.duplicated;
}

// The URL as typed; each named header, trimmed.
export function requestOf(input: EntryInput): UiRepositoryDescriptor {
  const headers: Record<string, string> = {};
  for (const row of input.headers) {
    const name = row.name.trim();
    if (name !== "") headers[name] = row.value.trim();
  }
  return { url: input.url, headers };
}

// What was typed for the last download that did not reach a repository (a
// server that asks for a header, a typing error, a cancelled download): the
// next entry step starts from it, so that a second try adds what the first
// lacked instead of typing it all again. A download that reaches a repository,
// or an entry step cancelled, forgets it.
let retryInput: EntryInput | null = null;

// For the tests: a page opened anew.
export function forgetRetryInput(): void {
  retryInput = null;
}

function entryInputOf(request: UiRepositoryDescriptor): EntryInput {
  const headers = Object.entries(request.headers).map(([name, value]) => ({ name, value }));
  return { url: request.url, headers: headers.length > 0 ? headers : [BLANK_ROW] };
}

function EnterRepositoryInfo({ initial, dialog }: { initial: EntryInput | null; dialog: DialogContext<EntryInput | null> }) {
  const [url, setUrl] = useState(initial?.url ?? "");
  const rows = useReorderableList<HeaderRow>({
    defaultValue: BLANK_ROW,
    defaultArray: initial?.headers ?? [BLANK_ROW],
    allowEmpty: false,
    reorderable: false,
  });
  const input = { url, headers: rows.value };
  const problems = headerProblems(rows.value);
  const urlLabel = useText("vpm repositories:url");
  const headerNameLabel = useText("vpm repositories:dialog:header name");
  const headerValueLabel = useText("vpm repositories:dialog:header value");
  const add = () => {
    if (canAddRepository(input)) dialog.close(input);
  };
  // Enter in a field adds, as the button does; not while an input method is
  // still composing the text, where Enter takes its choice.
  const addOnEnter = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== "Enter" || e.nativeEvent.isComposing) return;
    e.preventDefault();
    add();
  };
  const typedHeaders = (initial?.headers ?? []).some((row) => row.name.trim() !== "" || row.value.trim() !== "");
  return (
    <>
      <DialogTitle>{tc("vpm repositories:button:add repository")}</DialogTitle>
      <p>{tc("vpm repositories:dialog:enter repository info")}</p>
      <Input
        className="w-full"
        aria-label={urlLabel}
        placeholder="https://vpm.example.com/repository.json"
        value={url}
        onChange={(e) => setUrl(e.target.value)}
        onKeyDown={addOnEnter}
      />
      <CollapsiblePrimitive.Root defaultOpen={typedHeaders}>
        <CollapsiblePrimitive.Trigger asChild>
          <Button variant="ghost" className="group">
            <ChevronDown className="size-4 transition-transform group-data-[state=open]:rotate-180" />
            {tc("vpm repositories:dialog:headers")}
          </Button>
        </CollapsiblePrimitive.Trigger>
        <CollapsiblePrimitive.Content>
          {/* The cells keep the fields apart, and clear of the scrolling
              area's edges, which would cut their focus ring. */}
          <div className="max-h-[50vh] overflow-y-auto">
            <table className="w-full">
              <thead className="sticky top-0 z-10 bg-background">
                <tr>
                  <th className="text-left px-1">{tc("vpm repositories:dialog:header name")}</th>
                  <th className="text-left px-1">{tc("vpm repositories:dialog:header value")}</th>
                  <th></th>
                </tr>
              </thead>
              <tbody>
                <ReorderableList
                  context={rows}
                  renderItem={(row, id) => (
                    <>
                      <td className="p-1">
                        <Input
                          aria-label={headerNameLabel}
                          value={row.name}
                          onChange={(e) => rows.update(id, (old) => ({ ...old, name: e.target.value }))}
                          onKeyDown={addOnEnter}
                        />
                      </td>
                      <td className="p-1">
                        <Input
                          aria-label={headerValueLabel}
                          value={row.value}
                          onChange={(e) => rows.update(id, (old) => ({ ...old, value: e.target.value }))}
                          onKeyDown={addOnEnter}
                        />
                      </td>
                    </>
                  )}
                />
              </tbody>
            </table>
          </div>
        </CollapsiblePrimitive.Content>
      </CollapsiblePrimitive.Root>
      {problems.invalidNames && <p className="text-destructive">{tc("vpm repositories:hint:invalid header names")}</p>}
      {problems.invalidValues && <p className="text-destructive">{tc("vpm repositories:hint:invalid header values")}</p>}
      {problems.duplicated && <p className="text-destructive">{tc("vpm repositories:hint:duplicate headers")}</p>}
      <DialogFooter>
        <Button onClick={() => dialog.close(null)}>{tc("general:button:cancel")}</Button>
        <Button disabled={!canAddRepository(input)} onClick={add}>
          {tc("vpm repositories:button:add repository")}
        </Button>
      </DialogFooter>
    </>
  );
}

function Downloading({ onCancel }: { onCancel: () => void }) {
  return (
    <>
      <DialogTitle>{tc("vpm repositories:button:add repository")}</DialogTitle>
      <p>{tc("vpm repositories:dialog:downloading...")}</p>
      <DialogFooter>
        <Button onClick={onCancel}>{tc("general:button:cancel")}</Button>
      </DialogFooter>
    </>
  );
}

function AlreadyAdded({
  result,
  dialog,
}: {
  result: Extract<DownloadRepositoryResult, { type: "Duplicated" }>;
  dialog: DialogContext<void>;
}) {
  const key = result.reason === "URLDuplicated" ? "vpm repositories:dialog:url duplicated" : "vpm repositories:dialog:id duplicated";
  return (
    <>
      <DialogTitle>{tc("vpm repositories:button:add repository")}</DialogTitle>
      <p>{tc("vpm repositories:dialog:already added")}</p>
      <p className="wrap-anywhere">{tc(key, { name: repositoryName(result.duplicated_name) })}</p>
      <DialogFooter>
        <Button onClick={() => dialog.close()}>{tc("general:button:ok")}</Button>
      </DialogFooter>
    </>
  );
}

// The URL shown is the one typed, which is what is stored and fetched; the
// document's own claim comes second, marked, only when it differs.
export function ConfirmAddRepository({
  info,
  request,
  dialog,
}: {
  info: UiRemoteRepositoryInfo;
  request: UiRepositoryDescriptor;
  dialog: DialogContext<boolean>;
}) {
  const headers = Object.entries(request.headers);
  const claimedLabel = useText("vpm repositories:dialog:url named by the repository");
  return (
    <>
      <DialogTitle>{tc("vpm repositories:button:add repository")}</DialogTitle>
      {/* Names, addresses, headers and packages are the repository's own
          texts: one without a space wraps where it must, an address after its
          slashes first, instead of running past the dialog's edge. */}
      <div className="max-h-[50vh] overflow-y-auto wrap-anywhere">
        <SlashBreaks value>
          <p>{tc("vpm repositories:dialog:name", { name: info.display_name })}</p>
          <p data-testid="typed-url">{tc("vpm repositories:dialog:url", { url: request.url })}</p>
          {info.url !== request.url && (
            <p className="flex flex-row items-center gap-1 pl-4 text-sm text-warning" data-testid="claimed-url">
              <TriangleAlert className="size-4 shrink-0" aria-label={claimedLabel} />
              <span className="line-through">{tc("vpm repositories:dialog:url", { url: info.url })}</span>
            </p>
          )}
          {headers.length > 0 && (
            <>
              <p>{tc("vpm repositories:dialog:headers")}</p>
              <ul className="list-disc pl-6">
                {headers.map(([name, value]) => (
                  <li key={name}>
                    {name}: {value}
                  </li>
                ))}
              </ul>
            </>
          )}
          <p>{tc("vpm repositories:dialog:packages")}</p>
          <ul className="list-disc pl-6">
            {info.packages.map((pkg) => (
              <li key={pkg.name}>{packageDisplayName(pkg)}</li>
            ))}
          </ul>
        </SlashBreaks>
      </div>
      <DialogFooter>
        <Button onClick={() => dialog.close(false)}>{tc("general:button:cancel")}</Button>
        {/* The step before had the focus on a control that is gone now: Enter confirms. */}
        <Button autoFocus onClick={() => dialog.close(true)}>
          {tc("vpm repositories:button:add repository")}
        </Button>
      </DialogFooter>
    </>
  );
}

type DownloadFailure = Extract<DownloadRepositoryResult, { type: "BadUrl" | "DownloadError" }>;

// Toasts a failed download; true when it was one.
function toastDownloadFailure(result: DownloadRepositoryResult): result is DownloadFailure {
  if (result.type === "BadUrl") {
    toastError(tc("vpm repositories:toast:invalid url"));
    return true;
  }
  if (result.type === "DownloadError") {
    toastError(tc("vpm repositories:toast:load failed", { message: result.message }));
    return true;
  }
  return false;
}

// From the page's button, `request` is absent and the flow starts at the entry
// step; a link's request starts at the download. Every way out closes the
// dialog: a download that fails is reported by its toast, a failing command by
// the program's log.
export async function addRepositoryFlow(request?: UiRepositoryDescriptor): Promise<void> {
  using dialog = openDialog();
  let sent = request;
  if (sent === undefined) {
    const answer = await dialog.ask(EnterRepositoryInfo, { initial: retryInput });
    if (answer === null) {
      retryInput = null;
      return;
    }
    retryInput = answer;
    sent = requestOf(answer);
  } else {
    retryInput = entryInputOf(sent);
  }

  let cancel = () => {};
  const cancelled = new Promise<"cancelled">((resolve) => (cancel = () => resolve("cancelled")));
  dialog.replace(<Downloading onCancel={cancel} />);
  const download = commands.environmentDownloadRepository({ url: sent.url, headers: sent.headers });
  let result: DownloadRepositoryResult | "cancelled";
  try {
    result = await Promise.race([download, cancelled]);
  } catch (error) {
    // The program has logged it; the log listener shows it.
    console.error(error);
    return;
  }
  if (result === "cancelled") {
    dialog.close();
    // The request already sent still reports a failure; a success adds nothing.
    download.then(toastDownloadFailure, (error) => console.error(error));
    return;
  }
  if (toastDownloadFailure(result)) return;
  retryInput = null;
  if (result.type === "Duplicated") {
    await dialog.askClosing(AlreadyAdded, { result });
    return;
  }
  const confirmed = await dialog.askClosing(ConfirmAddRepository, { info: result.value, request: sent });
  if (!confirmed) return;
  await commands.environmentAddRepository({ url: sent.url, headers: sent.headers });
  toastSuccess(tc("vpm repositories:toast:repository added"));
  await queryClient.invalidateQueries({ queryKey: REPOSITORIES_INFO_KEY });
}
