// The package panel of the project page: toolbar with search and filters,
// the bulk bar for the ticked rows, and one table row per package.

import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
  type RefObject,
} from "react";
import { ChevronDown, ChevronRight, CircleArrowUp, CircleMinus, CirclePlus, Ellipsis, RefreshCw } from "lucide-react";
import { Button } from "@/components/ui/button";
import {
  DropdownMenu,
  DropdownMenuCheckboxItem,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuLabel,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from "@/components/ui/dropdown-menu";
import { Select, SelectContent, SelectGroup, SelectItem, SelectLabel, SelectSeparator, SelectTrigger } from "@/components/ui/select";
import { Tooltip } from "@/components/ui/tooltip";
import { ExternalLink } from "@/components/ExternalLink";
import { ScrollableCardTable, SpacerRow } from "@/components/ScrollableCardTable";
import { SearchBox } from "@/components/SearchBox";
import { optimisticUpdate } from "@/components/common-setting-parts";
import {
  ButtonDisabledIfLoading,
  CheckboxDisabledIfLoading,
  DropdownMenuItemDisabledIfLoading,
  usePageLoading,
} from "@/components/page-context";
import { POST_PACKAGE_CHANGES } from "@/components/package-change-flow";
import { usePackageUpdateInProgress } from "@/lib/backend-events";
import { commands } from "@/lib/bindings";
import type { UiPackage, UiRepositoriesInfo } from "@/lib/bindings-types";
import { cn } from "@/lib/cn";
import { setPlaceRevealer } from "@/lib/focus-origin";
import { showDialog, DialogFooter, DialogTitle, type DialogContext } from "@/lib/dialog";
import { isFindKey, useDocumentEvent } from "@/lib/hooks";
import { tc, tt, useLanguage, useText } from "@/lib/i18n";
import type { ChangeRequest } from "@/lib/package-changes";
import {
  bulkFlagsOfRow,
  clickSelection,
  combineBulkFlags,
  CURATED_REPOSITORY,
  emptySelection,
  hiddenSourcesOf,
  isBulkUpdateAvailable,
  isHiddenRow,
  OFFICIAL_REPOSITORY,
  type BulkUpdateMode,
  type LatestInfo,
  type PackageRowData,
  type PackageSelection,
  prepareSearch,
  searchMatches,
} from "@/lib/package-rows";
import { toastThrownError } from "@/lib/toast";
import { toVersionString } from "@/lib/version";
import { useVirtualRows } from "@/lib/virtual-rows";

export const REPOSITORIES_INFO_KEY = ["environmentRepositoriesInfo"] as const;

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
    () => (shown ? commands.environmentShowRepository(id) : commands.environmentHideRepository(id)),
    {
      setting: `repository shown:${id}`,
      revert: (current, previous) => withHidden(current, id, previous.hidden_user_repositories.includes(id)),
    },
  );
}

function setLocalUserShown(shown: boolean) {
  return setRepositoriesInfo(
    (old) => ({ ...old, hide_local_user_packages: !shown }),
    () => commands.environmentSetHideLocalUserPackages(!shown),
  );
}

function setShowPrerelease(show: boolean) {
  return setRepositoriesInfo(
    (old) => ({ ...old, show_prerelease_packages: show }),
    () => commands.environmentSetShowPrereleasePackages(show),
  );
}

function ShowPrereleaseDialog({ dialog }: { dialog: DialogContext<boolean> }) {
  return (
    <>
      <DialogTitle>{tc("settings:dialog:show prerelease packages")}</DialogTitle>
      <p>{tc("settings:dialog:show prerelease packages description")}</p>
      <DialogFooter>
        <Button onClick={() => dialog.close(false)}>{tc("general:button:cancel")}</Button>
        <Button variant="warning" onClick={() => dialog.close(true)}>
          {tc("settings:dialog:enable show prerelease packages")}
        </Button>
      </DialogFooter>
    </>
  );
}

async function togglePrerelease(shown: boolean) {
  if (shown) return setShowPrerelease(false);
  let confirmed: boolean;
  try {
    confirmed = await showDialog(ShowPrereleaseDialog, {});
  } catch (error) {
    console.error(error);
    toastThrownError(error);
    return;
  }
  if (confirmed) await setShowPrerelease(true);
}

const PackageFilters = memo(function PackageFilters({ repositoriesInfo }: { repositoriesInfo: UiRepositoriesInfo | undefined }) {
  const hidden = new Set(repositoriesInfo?.hidden_user_repositories ?? []);
  const keepOpen = (e: Event) => e.preventDefault();
  const entry = (id: string, label: ReactNode) => (
    <DropdownMenuCheckboxItem
      key={id}
      checked={!hidden.has(id)}
      onSelect={keepOpen}
      onCheckedChange={(ticked) => void setRepositoryShown(id, ticked === true)}
    >
      {label}
    </DropdownMenuCheckboxItem>
  );
  const prerelease = repositoriesInfo?.show_prerelease_packages ?? false;
  return (
    <DropdownMenu>
      <DropdownMenuTrigger asChild>
        <Button variant="ghost">{tc("projects:manage:button:package filters")}</Button>
      </DropdownMenuTrigger>
      <DropdownMenuContent>
        <DropdownMenuLabel>{tc("projects:manage:menu:repository filter")}</DropdownMenuLabel>
        {/* The list spans the menu's padding, into which its separator bleeds as
            the menu's own do: within the list, the bleed would scroll it sideways,
            under a bar drawn over its last entry. */}
        <div className="-mx-1 px-1 max-h-64 overflow-y-auto">
          {entry(OFFICIAL_REPOSITORY, tc("vpm repositories:source:official"))}
          {entry(CURATED_REPOSITORY, tc("vpm repositories:source:curated"))}
          <DropdownMenuCheckboxItem
            checked={!(repositoriesInfo?.hide_local_user_packages ?? false)}
            onSelect={keepOpen}
            onCheckedChange={(ticked) => void setLocalUserShown(ticked === true)}
          >
            {tc("vpm repositories:source:local")}
          </DropdownMenuCheckboxItem>
          <DropdownMenuSeparator />
          {(repositoriesInfo?.user_repositories ?? []).map((r) => entry(r.id, r.display_name))}
        </div>
        <DropdownMenuLabel>{tc("projects:manage:menu:other filters")}</DropdownMenuLabel>
        <DropdownMenuCheckboxItem checked={prerelease} onSelect={keepOpen} onCheckedChange={() => void togglePrerelease(prerelease)}>
          {tc("settings:show prerelease")}
        </DropdownMenuCheckboxItem>
      </DropdownMenuContent>
    </DropdownMenu>
  );
});

// Packages and flag of an install taken from several rows' latest versions.
export function installsOf(rows: PackageRowData[], ids: string[], which: "latest" | "stableLatest") {
  const byId = new Map(rows.map((r) => [r.id, r]));
  const packages: UiPackage[] = [];
  let hasUnityIncompatibleLatest = false;
  for (const id of ids) {
    const row = byId.get(id);
    if (!row) throw new Error(`bad id: ${id}`);
    const info = row[which];
    if (info.status === "none") throw new Error("Package is not installable");
    packages.push(info.pkg);
    hasUnityIncompatibleLatest ||= info.hasUnityIncompatibleLatest;
  }
  return { packages, hasUnityIncompatibleLatest };
}

// Only an installed package is upgradable: the other rows' versions are not
// looked at before they are drawn or searched.
const installedRowsOf = (rows: PackageRowData[]) => rows.filter((r) => r.installed != null);

export function upgradeAllOf(rows: PackageRowData[], which: "latest" | "stableLatest") {
  return installsOf(
    rows,
    installedRowsOf(rows)
      .filter((r) => r[which].status === "upgradable")
      .map((r) => r.id),
    which,
  );
}

export function PackageTable({
  packageRowsData,
  repositoriesInfo,
  onRefresh,
  requestChange,
}: {
  packageRowsData: PackageRowData[];
  repositoriesInfo: UiRepositoriesInfo | undefined;
  onRefresh: () => void;
  requestChange: (request: ChangeRequest) => void;
}) {
  const isLoading = usePageLoading();
  const updating = usePackageUpdateInProgress();
  const [search, setSearch] = useState("");
  const [selection, setSelection] = useState<PackageSelection>(emptySelection);
  const [hiddenOpen, setHiddenOpen] = useState(false);
  const searchRef = useRef<HTMLInputElement>(null);

  // The last click no longer marks a range once the rows or the search change.
  const [rangeBase, setRangeBase] = useState({ rows: packageRowsData, search });
  if (rangeBase.rows !== packageRowsData || rangeBase.search !== search) {
    setRangeBase({ rows: packageRowsData, search });
    if (selection.lastClicked !== null) setSelection({ ...selection, lastClicked: null });
  }

  useDocumentEvent(POST_PACKAGE_CHANGES, () => setSelection(emptySelection));
  useDocumentEvent("keydown", (e) => {
    if (isFindKey(e)) searchRef.current?.focus();
  });

  // The selected rows that still exist; nothing is looked up while nothing is selected.
  const selectedRows = useMemo(() => {
    if (selection.selected.length === 0) return [];
    const byId = new Map(packageRowsData.map((r) => [r.id, r]));
    return selection.selected.flatMap((id) => byId.get(id) ?? []);
  }, [selection.selected, packageRowsData]);
  const effective = useMemo(() => selectedRows.map((r) => r.id), [selectedRows]);
  const mode = useMemo(() => combineBulkFlags(selectedRows.map(bulkFlagsOfRow)), [selectedRows]);
  const visibleRows = useMemo(() => packageRowsData.filter((r) => !isHiddenRow(r)), [packageRowsData]);
  const hiddenRows = useMemo(() => packageRowsData.filter(isHiddenRow), [packageRowsData]);
  // Rows the search leaves out are not drawn at all: only the rows in view are.
  const shownRows = useMemo(() => searchMatches(visibleRows, search), [visibleRows, search]);
  // The first keystroke finds the rows' search texts, and the row texts they
  // are made of, made in a task of their own just after the rows are painted.
  useEffect(() => {
    if (typeof requestAnimationFrame !== "function") return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => {
        prepareSearch(visibleRows);
        prepareSearch(hiddenRows);
      });
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [visibleRows, hiddenRows]);
  const shownHiddenRows = useMemo(() => searchMatches(hiddenRows, search), [hiddenRows, search]);
  const displayOrder = useMemo(() => (hiddenOpen ? [...shownRows, ...shownHiddenRows] : shownRows), [shownRows, shownHiddenRows, hiddenOpen]);

  // One handler for the table's life, so that a keystroke redraws no row for it.
  const latest = useRef({ selection, packageRowsData, displayOrder });
  latest.current = { selection, packageRowsData, displayOrder };
  const onClickRow = useCallback((id: string, shift: boolean) => {
    const { selection, packageRowsData, displayOrder } = latest.current;
    setSelection(clickSelection(selection, packageRowsData, displayOrder, id, shift));
  }, []);
  const toggleHidden = useCallback(() => setHiddenOpen((open) => !open), []);
  const effectiveSet = useMemo(() => new Set(effective), [effective]);
  // The header row, the rows shown and the hidden group's row and open rows.
  const rowCount = 1 + shownRows.length + (hiddenRows.length > 0 ? 1 + (hiddenOpen ? shownHiddenRows.length : 0) : 0);

  const refreshLabel = useText("projects:manage:tooltip:refresh packages");
  const moreOptions = useText("general:button:more options");
  const guarded = useCallback(
    (build: () => ChangeRequest) => () => {
      try {
        requestChange(build());
      } catch (error) {
        console.error(error);
        toastThrownError(error);
      }
    },
    [requestChange],
  );

  const { showUpgradeAll, showUpgradeAllStable } = useMemo(() => {
    const installed = installedRowsOf(packageRowsData);
    const latestUpgradable = installed.filter((r) => r.latest.status === "upgradable");
    return {
      showUpgradeAll: latestUpgradable.length > 0,
      showUpgradeAllStable:
        installed.some((r) => r.stableLatest.status === "upgradable") &&
        latestUpgradable.some((r) => r.latest.status === "upgradable" && r.latest.pkg.version.pre !== ""),
    };
  }, [packageRowsData]);

  const viewportRef = useRef<HTMLDivElement>(null);

  // The toolbar around the search box is the same from keystroke to keystroke: kept, not drawn again.
  const toolbarStart = useMemo(
    () => (
      <>
        <p className="font-bold px-2">{tc("projects:manage:manage packages")}</p>
        <Tooltip content={refreshLabel}>
          <Button variant="ghost" size="icon" disabled={isLoading || updating} onClick={onRefresh} aria-label={refreshLabel}>
            <RefreshCw className={cn("size-5", (isLoading || updating) && "animate-spin")} />
          </Button>
        </Tooltip>
      </>
    ),
    [refreshLabel, isLoading, updating, onRefresh],
  );
  const toolbarEnd = useMemo(
    () => (
      <>
        {showUpgradeAll && (
          <Button variant="success" disabled={isLoading} onClick={guarded(() => ({ type: "upgradeAll", ...upgradeAllOf(packageRowsData, "latest") }))}>
            {tc("projects:manage:button:upgrade all")}
          </Button>
        )}
        {showUpgradeAllStable && (
          <Button
            variant="success"
            disabled={isLoading}
            onClick={guarded(() => ({ type: "upgradeAll", ...upgradeAllOf(packageRowsData, "stableLatest") }))}
          >
            {tc("projects:manage:button:upgrade all stable")}
          </Button>
        )}
        <DropdownMenu>
          <DropdownMenuTrigger asChild>
            <Button variant="ghost" size="icon" aria-label={moreOptions}>
              {ELLIPSIS}
            </Button>
          </DropdownMenuTrigger>
          <DropdownMenuContent>
            <DropdownMenuItem disabled={isLoading} onSelect={() => requestChange({ type: "reinstallAll" })}>
              {tc("projects:manage:button:reinstall all")}
            </DropdownMenuItem>
          </DropdownMenuContent>
        </DropdownMenu>
        <PackageFilters repositoriesInfo={repositoriesInfo} />
      </>
    ),
    [showUpgradeAll, showUpgradeAllStable, isLoading, packageRowsData, requestChange, guarded, moreOptions, repositoriesInfo],
  );

  return (
    <div className="flex flex-col gap-2 min-h-0 grow">
      <div className="flex flex-row flex-wrap items-center gap-2">
        {toolbarStart}
        <SearchBox className="grow basis-40 min-w-0" value={search} onChange={setSearch} ref={searchRef} />
        {toolbarEnd}
      </div>

      {/* Between the toolbar and the table, in a place of its own that is kept
          while nothing is ticked: coming and going, the bar moves neither the
          table nor its rows. Its buttons stay on one line, scrolled sideways
          where the window is too narrow for them. */}
      <div className="shrink-0 h-11 compact:h-9 flex" data-focus-place="bulk">
        {effective.length > 0 && (
          <div
            className="grow min-w-0 flex flex-row flex-nowrap items-center gap-2 px-2 rounded-xl bg-secondary overflow-x-auto [scrollbar-width:thin] *:shrink-0"
            data-testid="bulk-bar"
          >
            {mode.canInstallOrUpgrade && (
              <ButtonDisabledIfLoading
                size="sm"
                onClick={guarded(() => ({ type: "bulkInstalled", ...installsOf(packageRowsData, effective, "latest") }))}
              >
                {tc("projects:manage:button:install selected latest")}
              </ButtonDisabledIfLoading>
            )}
            {mode.canInstallOrUpgradeStable && (
              <ButtonDisabledIfLoading
                size="sm"
                onClick={guarded(() => ({ type: "bulkInstalled", ...installsOf(packageRowsData, effective, "stableLatest") }))}
              >
                {tc("projects:manage:button:install selected stable latest")}
              </ButtonDisabledIfLoading>
            )}
            {mode.canReinstallOrRemove && (
              <>
                <ButtonDisabledIfLoading size="sm" onClick={() => requestChange({ type: "bulkReinstalled", packageIds: effective })}>
                  {tc("projects:manage:button:reinstall selected")}
                </ButtonDisabledIfLoading>
                <ButtonDisabledIfLoading size="sm" variant="destructive" onClick={() => requestChange({ type: "bulkRemoved", packageIds: effective })}>
                  {tc("projects:manage:button:uninstall selected")}
                </ButtonDisabledIfLoading>
              </>
            )}
            <ButtonDisabledIfLoading size="sm" variant="warning" onClick={() => setSelection(emptySelection)}>
              {tc("projects:manage:button:clear selection")}
              {" ("}
              {tc("projects:manage:n packages selected", { count: effective.length })}
              {")"}
            </ButtonDisabledIfLoading>
          </div>
        )}
      </div>

      {/* The viewport takes its size from the page, never from its rows: contained, a keystroke's
          change of the search box or of the rows lays out only its own side, not the whole page. */}
      <ScrollableCardTable
        className="grow min-h-0"
        viewportRef={viewportRef}
        style={{ contain: "strict" }}
        layout="fixed"
        tableProps={{ "aria-rowcount": rowCount, className: "min-w-[46rem]" }}
      >
        {/* Fixed widths: the columns hold them whatever rows are drawn, and the
            package column takes the rest, its long names wrapped or cut. */}
        <colgroup>
          <col className="w-10" />
          <col />
          <col className="w-36 xl:w-40" />
          <col className="w-28 xl:w-32" />
          <col className="w-36 xl:w-48" />
          <col className="w-24 compact:w-20" />
        </colgroup>
        <thead className="sticky top-0 z-10 bg-card">
          <tr aria-rowindex={1}>
            <th />
            <th className="px-2 py-1">{tc("projects:manage:package")}</th>
            <th className="px-2 py-1">{tc("projects:manage:installed")}</th>
            <th className="px-2 py-1">{tc("projects:manage:latest")}</th>
            <th className="px-2 py-1">{tc("general:source")}</th>
            <th />
          </tr>
        </thead>
        <PackageRows
          viewportRef={viewportRef}
          rows={shownRows}
          hiddenRows={hiddenRows.length > 0 ? shownHiddenRows : null}
          hiddenOpen={hiddenOpen}
          toggleHidden={toggleHidden}
          selected={effectiveSet}
          mode={mode}
          onClickRow={onClickRow}
          requestChange={requestChange}
        />
      </ScrollableCardTable>

    </div>
  );
}

// Rows kept drawn beyond each edge of the viewport, so a short scroll shows
// rows at once while the window catches up.
const OVERSCAN = 3;
// A row's height until one has been measured.
const ESTIMATED_ROW_HEIGHT = 48;
const GROUP_KEY = "\u0000hidden group";
// What the hidden group's own row is measured under.
const GROUP_ROW = {};

// The table body: of the rows in display order (and the hidden group's row and
// rows), only those in view are drawn, between two spacers that stand for the rest.
const PackageRows = memo(function PackageRows({
  viewportRef,
  rows,
  hiddenRows,
  hiddenOpen,
  toggleHidden,
  selected,
  mode,
  onClickRow,
  requestChange,
}: {
  viewportRef: RefObject<HTMLDivElement | null>;
  rows: readonly PackageRowData[];
  // Null when there is no hidden row at all; else the hidden rows the search matches.
  hiddenRows: readonly PackageRowData[] | null;
  hiddenOpen: boolean;
  toggleHidden: () => void;
  selected: ReadonlySet<string>;
  mode: BulkUpdateMode;
  onClickRow: (id: string, shift: boolean) => void;
  requestChange: (request: ChangeRequest) => void;
}) {
  // null stands for the hidden group's own row.
  const items: readonly (PackageRowData | null)[] = useMemo(
    () => (hiddenRows ? [...rows, null, ...(hiddenOpen ? hiddenRows : [])] : rows),
    [rows, hiddenRows, hiddenOpen],
  );
  const bodyRef = useRef<HTMLTableSectionElement>(null);
  const window_ = useVirtualRows(viewportRef, bodyRef, items, {
    overscan: OVERSCAN,
    estimate: ESTIMATED_ROW_HEIGHT,
    keyOf: (item) => item ?? GROUP_ROW,
  });
  // The focus going back to a package's row, which its change has moved out
  // of view, has it drawn.
  const shown = useRef({ items, window_ });
  shown.current = { items, window_ };
  useLayoutEffect(() => {
    const body = bodyRef.current;
    if (!body) return;
    setPlaceRevealer(body, (id) => {
      const { items, window_ } = shown.current;
      const index = items.findIndex((item) => item?.id === id);
      if (index < 0 || (index >= window_.start && index < window_.end)) return false;
      window_.scrollToRow(index);
      return true;
    });
    return () => setPlaceRevealer(body, null);
  }, []);

  const drawnRows: ReactNode[] = [];
  for (let i = window_.start; i < window_.end; i++) {
    const item = items[i];
    if (item === null) {
      drawnRows.push(
        <HiddenGroupRow key={GROUP_KEY} index={i} open={hiddenOpen} count={hiddenRows?.length ?? 0} onToggle={toggleHidden} />,
      );
    } else {
      drawnRows.push(
        <PackageRow
          key={window_.keyAt(i)}
          index={i}
          row={item}
          ticked={selected.has(item.id)}
          available={isBulkUpdateAvailable(mode, bulkFlagsOfRow(item))}
          onClickRow={onClickRow}
          requestChange={requestChange}
        />,
      );
    }
  }
  return (
    <tbody ref={bodyRef} data-focus-place="packages">
      <SpacerRow height={window_.before} columns={6} />
      {drawnRows}
      <SpacerRow height={window_.after} columns={6} />
    </tbody>
  );
});

const HiddenGroupRow = memo(function HiddenGroupRow({
  index,
  open,
  count,
  onToggle,
}: {
  index: number;
  open: boolean;
  count: number;
  onToggle: () => void;
}) {
  return (
    <tr className="cursor-pointer [overflow-anchor:none]" onClick={onToggle} data-testid="hidden-group" aria-rowindex={index + 2}>
      <td colSpan={6} className="px-2 py-1">
        <span className="flex items-center gap-1">
          {open ? <ChevronDown className="size-4" /> : <ChevronRight className="size-4" />}
          {tc("projects:manage:hidden packages")}
          {" ("}
          {count}
          {")"}
        </span>
      </td>
    </tr>
  );
});

function LatestCell({ info, requestChange }: { info: LatestInfo; requestChange: (r: ChangeRequest) => void }) {
  if (info.status === "none") return <span className="text-muted-foreground">{tt("projects:manage:none")}</span>;
  const text = toVersionString(info.pkg.version);
  // A version with a long prerelease or build part is cut in the column: the tooltip holds it whole.
  if (info.status === "contains") {
    return (
      <Tooltip content={text} className={VERSION_TOOLTIP}>
        <span className="block truncate">{text}</span>
      </Tooltip>
    );
  }
  return (
    <Tooltip
      className={VERSION_TOOLTIP}
      content={
        <>
          <p>{tc("projects:manage:tooltip:upgrade package")}</p>
          <p>{text}</p>
        </>
      }
    >
      <ButtonDisabledIfLoading
        variant="outline-success"
        size="sm"
        className="max-w-full"
        onClick={() => requestChange({ type: "install", pkg: info.pkg, hasUnityIncompatibleLatest: info.hasUnityIncompatibleLatest })}
      >
        {UPGRADE}
        <span className="truncate">{text}</span>
      </ButtonDisabledIfLoading>
    </Tooltip>
  );
}

function InstalledCell({ row, requestChange }: { row: PackageRowData; requestChange: (r: ChangeRequest) => void }) {
  const isLoading = usePageLoading();
  const [open, setOpen] = useState(false);
  const installedText = row.installed ? toVersionString(row.installed.version) : undefined;
  const choose = (text: string) => {
    if (text === installedText) return;
    const pkg = row.unityCompatible.get(text) ?? row.unityIncompatible.get(text);
    if (pkg) requestChange({ type: "install", pkg });
  };
  const yanked = row.installed?.yanked === true;
  return (
    <Select value={installedText ?? ""} onValueChange={choose} open={open} onOpenChange={setOpen} disabled={isLoading}>
      <SelectTrigger className={cn("min-w-0", yanked && "text-destructive")} aria-label={tt("projects:manage:installed")}>
        {installedText ? (
          <Tooltip content={installedText} className={VERSION_TOOLTIP}>
            <span>
              {installedText}
              {yanked && (
                <>
                  {" "}
                  <span className="text-destructive">{tt("projects:manage:yanked")}</span>
                </>
              )}
            </span>
          </Tooltip>
        ) : (
          <span className="text-muted-foreground">{tt("projects:manage:none")}</span>
        )}
      </SelectTrigger>
      {open && (
        <SelectContent className="max-h-[min(24rem,45vh)] overflow-y-auto">
          {[...row.unityCompatible.keys()].map((text) => (
            <SelectItem key={text} value={text}>
              {text}
            </SelectItem>
          ))}
          {row.unityCompatible.size > 0 && row.unityIncompatible.size > 0 && <SelectSeparator />}
          {row.unityIncompatible.size > 0 && (
            <SelectGroup>
              <SelectLabel>{tc("projects:manage:incompatible packages")}</SelectLabel>
              {[...row.unityIncompatible.keys()].map((text) => (
                <SelectItem key={text} value={text}>
                  {text}
                </SelectItem>
              ))}
            </SelectGroup>
          )}
        </SelectContent>
      )}
    </Select>
  );
}

function SourceCell({ row }: { row: PackageRowData }) {
  const visible = [...row.visibleSources];
  if (visible.length === 0) return <span className="block whitespace-normal wrap-break-word">{tt("projects:manage:source not selected")}</span>;
  if (visible.length === 1) {
    return (
      <Tooltip content={visible[0]}>
        <span dir="auto" className="block truncate">
          {visible[0]}
        </span>
      </Tooltip>
    );
  }
  return (
    <Tooltip content={visible.join(", ")}>
      <span className="block whitespace-normal wrap-break-word">{tt("projects:manage:multiple sources")}</span>
    </Tooltip>
  );
}

function LinkItem({ url, children }: { url: string | undefined; children: ReactNode }) {
  return (
    <DropdownMenuItem disabled={!url} onSelect={() => url && void commands.utilOpenUrl(url).catch(toastThrownError)}>
      <ExternalLink>{children}</ExternalLink>
    </DropdownMenuItem>
  );
}

interface PackageCellsProps {
  row: PackageRowData;
  ticked: boolean;
  available: boolean;
  onClickRow: (id: string, shift: boolean) => void;
  requestChange: (request: ChangeRequest) => void;
}

// The icons of every row, made once: an element the row hands on unchanged is
// not drawn again when the row shows another package.
const ELLIPSIS = <Ellipsis className="size-5" />;
const MINUS = <CircleMinus className="size-5" />;
const PLUS = <CirclePlus className="size-5" />;
const UPGRADE = <CircleArrowUp className="size-4 shrink-0" />;
// A version's build part may run to a long hash without a place to break.
const VERSION_TOOLTIP = "max-w-[min(36rem,80vw)] wrap-anywhere";

// The row element carries the row's place in the table, which a search
// changes; the cells are redrawn only when their own inputs change.
const PackageRow = memo(function PackageRow({ index, ...cells }: { index: number } & PackageCellsProps) {
  // Handed to another package, the row lets go of the focus, which belonged to
  // the package that left.
  const element = useRef<HTMLTableRowElement>(null);
  const shown = useRef(cells.row.id);
  useLayoutEffect(() => {
    if (shown.current === cells.row.id) return;
    shown.current = cells.row.id;
    const focused = document.activeElement;
    if (focused instanceof HTMLElement && element.current?.contains(focused)) focused.blur();
  }, [cells.row.id]);
  return (
    <tr
      ref={element}
      className="odd:bg-secondary/30 [overflow-anchor:none]"
      data-package-id={cells.row.id}
      data-focus-place={cells.row.id}
      aria-rowindex={index + 2}
    >
      <PackageCells {...cells} />
    </tr>
  );
});

const PackageCells = memo(function PackageCells({ row, ticked, available, onClickRow, requestChange }: PackageCellsProps) {
  // One subscription to the language for the row's texts and accessible names;
  // its cells draw plain texts, each of which would subscribe again.
  useLanguage();
  const installed = row.installed != null;
  const addTooltip =
    row.visibleSources.size === 0 ? (
      <>
        <p>{tc("projects:manage:tooltip:select repository to install")}</p>
        <p className="text-sm opacity-60">{hiddenSourcesOf(row).join(", ")}</p>
      </>
    ) : row.unityCompatible.size > 0 ? (
      tc("projects:manage:tooltip:add package")
    ) : (
      tc("projects:manage:tooltip:incompatible with unity")
    );
  return (
    <>
      <td className="px-2" data-focus-place="select">
        {/* A block, so that its tick mark does not move it off the line's baseline. */}
        <CheckboxDisabledIfLoading
          className="block"
          checked={ticked}
          disabled={!available}
          aria-label={row.displayName === row.id ? row.id : `${row.displayName} (${row.id})`}
          onClick={(e) => {
            e.preventDefault();
            onClickRow(row.id, e.shiftKey);
          }}
        />
      </td>
      <td className="px-2 py-1">
        {/* The column keeps its width: a long name wraps onto a second line and
            is cut after it, a long id is cut, and the tooltip holds both whole. */}
        <Tooltip
          className="max-w-[min(36rem,80vw)] wrap-anywhere"
          content={
            <>
              <p className="font-medium">{row.displayName}</p>
              <p className={cn(!installed && "opacity-60")}>{row.description}</p>
              <p>{row.id}</p>
            </>
          }
        >
          <div className={cn(!installed && "opacity-60")}>
            {/* A name in a right-to-left script runs, and is cut, from its own start. */}
            <p dir="auto" className="font-medium whitespace-normal line-clamp-2 wrap-break-word">
              {row.displayName}
            </p>
            <p className="text-sm opacity-60 truncate compact:hidden">{row.id}</p>
          </div>
        </Tooltip>
      </td>
      <td className="px-2 py-1" data-focus-place="installed">
        <InstalledCell row={row} requestChange={requestChange} />
      </td>
      <td className="px-2 py-1" data-focus-place="latest">
        <LatestCell info={row.latest} requestChange={requestChange} />
      </td>
      <td className="px-2 py-1">
        <SourceCell row={row} />
      </td>
      <td className="px-2 py-1" data-focus-place="actions">
        <div className="flex flex-row items-center justify-end">
          {installed ? (
            <Tooltip content={tc("projects:manage:tooltip:remove packages")}>
              <ButtonDisabledIfLoading
                variant="ghost-destructive"
                size="icon"
                aria-label={tt("projects:manage:tooltip:remove packages")}
                onClick={() => requestChange({ type: "remove", packageId: row.id, displayName: row.displayName })}
              >
                {MINUS}
              </ButtonDisabledIfLoading>
            </Tooltip>
          ) : (
            <Tooltip content={addTooltip}>
              {/* A wrapper keeps the tooltip working while the button is disabled. */}
              <span>
                <ButtonDisabledIfLoading
                  variant="ghost"
                  size="icon"
                  aria-label={tt("projects:manage:tooltip:add package")}
                  disabled={row.unityCompatible.size === 0}
                  onClick={() => {
                    if (row.latest.status === "none") return;
                    requestChange({ type: "install", pkg: row.latest.pkg, hasUnityIncompatibleLatest: row.latest.hasUnityIncompatibleLatest });
                  }}
                >
                  {PLUS}
                </ButtonDisabledIfLoading>
              </span>
            </Tooltip>
          )}
          <DropdownMenu>
            <DropdownMenuTrigger asChild>
              <Button variant="ghost" size="icon" aria-label={tt("general:button:more options")}>
                {ELLIPSIS}
              </Button>
            </DropdownMenuTrigger>
            <DropdownMenuContent>
              <DropdownMenuItemDisabledIfLoading
                disabled={!installed}
                onSelect={() => requestChange({ type: "bulkReinstalled", packageIds: [row.id] })}
              >
                {tc("projects:manage:menuitem:reinstall")}
              </DropdownMenuItemDisabledIfLoading>
              <LinkItem url={row.changelogUrl?.url}>{tc("projects:manage:menuitem:see changelog")}</LinkItem>
              <LinkItem url={row.documentationUrl?.url}>{tc("projects:manage:menuitem:see documentation")}</LinkItem>
            </DropdownMenuContent>
          </DropdownMenu>
        </div>
      </td>
    </>
  );
});
