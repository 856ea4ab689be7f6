// The cells of a package table row: the tick box, the package, the installed
// and the latest version, the source and the row's actions.

import { memo, useState, type ReactNode } from "react";
import { CircleArrowUp, CircleMinus, CirclePlus, Ellipsis } from "lucide-react";
import { Button } from "@/components/ui/button";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from "@/components/ui/dropdown-menu";
import { Select, SelectContent, SelectGroup, SelectItem, SelectLabel, SelectSeparator, SelectTrigger } from "@/components/ui/select";
import { Tooltip } from "@/components/ui/tooltip";
import { PACKAGE_COLUMNS, type PackageColumnKey } from "@/components/package-table/columns";
import { ExternalLink } from "@/components/ExternalLink";
import {
  ButtonDisabledIfLoading,
  CheckboxDisabledIfLoading,
  DropdownMenuItemDisabledIfLoading,
  usePageLoading,
} from "@/components/page-context";
import { commands } from "@/lib/bindings";
import { cn } from "@/lib/cn";
import { tc, tt, useLanguage } from "@/lib/i18n";
import type { ChangeRequest } from "@/lib/package-changes";
import { hiddenSourcesOf, type LatestInfo, type PackageRowData } from "@/lib/package-rows";
import { toastThrownError } from "@/lib/toast";
import { toVersionString } from "@/lib/version";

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
  if (visible.length === 0)
    return <span className="block whitespace-normal wrap-break-word">{tt("projects:manage:source not selected")}</span>;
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
    <DropdownMenuItem disabled={!url} onSelect={() => url && void commands.utilOpenUrl({ url }).catch(toastThrownError)}>
      <ExternalLink>{children}</ExternalLink>
    </DropdownMenuItem>
  );
}

export interface PackageCellsProps {
  row: PackageRowData;
  ticked: boolean;
  available: boolean;
  onClickRow: (id: string, shift: boolean) => void;
  requestChange: (request: ChangeRequest) => void;
}

// The icons of every row, made once: an element the row hands on unchanged is
// not drawn again when the row shows another package.
export const ELLIPSIS = <Ellipsis className="size-5" />;
const MINUS = <CircleMinus className="size-5" />;
const PLUS = <CirclePlus className="size-5" />;
const UPGRADE = <CircleArrowUp className="size-4 shrink-0" />;
// A version's build part may run to a long hash without a place to break.
const VERSION_TOOLTIP = "max-w-[min(36rem,80vw)] wrap-anywhere";

export const PackageCells = memo(function PackageCells({ row, ticked, available, onClickRow, requestChange }: PackageCellsProps) {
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
  const content: Record<PackageColumnKey, ReactNode> = {
    select: (
      // A block, so that its tick mark does not move it off the line's baseline.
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
    ),
    // The column keeps its width: a long name wraps onto a second line and
    // is cut after it, a long id is cut, and the tooltip holds both whole.
    package: (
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
        {/* Greyed by colour, not by transparency: the text keeps its contrast against any row. */}
        <div className={cn(!installed && "text-muted-foreground")}>
          {/* A name in a right-to-left script runs, and is cut, from its own start. */}
          <p dir="auto" className="font-medium whitespace-normal line-clamp-2 wrap-break-word">
            {row.displayName}
          </p>
          <p className="text-sm text-muted-foreground truncate compact:hidden">{row.id}</p>
        </div>
      </Tooltip>
    ),
    installed: <InstalledCell row={row} requestChange={requestChange} />,
    latest: <LatestCell info={row.latest} requestChange={requestChange} />,
    source: <SourceCell row={row} />,
    actions: (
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
                  requestChange({
                    type: "install",
                    pkg: row.latest.pkg,
                    hasUnityIncompatibleLatest: row.latest.hasUnityIncompatibleLatest,
                  });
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
    ),
  };
  return PACKAGE_COLUMNS.map((column) => (
    <td key={column.key} className={column.cell} data-focus-place={column.focusPlace}>
      {content[column.key]}
    </td>
  ));
});
