// Setting controls shared by the settings page, the set-up steps and the
// template editor. Every value lives in the program; the controls change the
// cached value first and put it back when the program refuses the change.

import type { ReactNode } from "react";
import { useMutation, useQuery, type QueryKey } from "@tanstack/react-query";
import { CircleAlert } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Checkbox } from "@/components/ui/checkbox";
import { Input } from "@/components/ui/input";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/ui/select";
import { Tooltip } from "@/components/ui/tooltip";
import { commands } from "@/lib/bindings";
import type { BackupFormat, UiEnvironmentSettings } from "@/lib/bindings-types";
import { cn } from "@/lib/cn";
import globalInfo, { type GlobalInfo } from "@/lib/global-info";
import { breakAfterSlashes, changeLanguage, languageNames, languages, tc, useLanguage } from "@/lib/i18n";
import { queryClient } from "@/lib/query-client";
import { reportThrownError, toastThrownError } from "@/lib/toast";
import { setCompactAttribute } from "@/components/MainLayout";

// Changes of one setting reach the program one at a time, in the order the
// user made them: without this, two quick toggles may be stored in the
// opposite order and the older value would win.
const settingQueues = new Map<string, { tail: Promise<void>; latest: number }>();

export interface SerializedCall<R> {
  result: Promise<R>;
  // Whether a later change of the same setting was made after this one.
  superseded: () => boolean;
}

export function serializedSettingCall<R>(setting: string, call: () => Promise<R>): SerializedCall<R> {
  let queue = settingQueues.get(setting);
  if (!queue) {
    queue = { tail: Promise.resolve(), latest: 0 };
    settingQueues.set(setting, queue);
  }
  const own = queue;
  const mine = ++own.latest;
  const result = own.tail.then(call);
  own.tail = result.then(
    () => {},
    () => {},
  );
  void own.tail.then(() => {
    if (own.latest === mine && settingQueues.get(setting) === own) settingQueues.delete(setting);
  });
  return { result, superseded: () => own.latest !== mine };
}

export interface OptimisticOptions<T> {
  report?: (error: unknown) => void;
  // The setting the change belongs to; changes of one setting are sent in order.
  setting?: string;
  // Undoes this change alone in the current value (default: the whole value
  // as it was before).
  revert?: (current: T, previous: T) => T;
}

// Writes `value` into the cache under `key` at once, calls `setter` once the
// earlier changes of the same setting have settled, puts the old value back
// when it fails (unless a later change of that setting is on its way), and
// reads the value again either way. A failure is shown as a toast unless the
// caller reports it otherwise.
export async function optimisticUpdate<T>(
  key: QueryKey,
  update: (old: T) => T,
  setter: () => Promise<unknown>,
  reportOrOptions: ((error: unknown) => void) | OptimisticOptions<T> = {},
): Promise<boolean> {
  const options = typeof reportOrOptions === "function" ? { report: reportOrOptions } : reportOrOptions;
  const report = options.report ?? toastThrownError;
  const call = serializedSettingCall(options.setting ?? JSON.stringify(key), setter);
  await queryClient.cancelQueries({ queryKey: key });
  const previous = queryClient.getQueryData<T>(key);
  if (previous !== undefined) queryClient.setQueryData<T>(key, update(previous));
  try {
    await call.result;
    return true;
  } catch (error) {
    console.error(error);
    report(error);
    if (!call.superseded()) {
      const current = queryClient.getQueryData<T>(key);
      const revert = options.revert;
      queryClient.setQueryData<T>(key, revert && current !== undefined && previous !== undefined ? revert(current, previous) : previous);
    }
    return false;
  } finally {
    void queryClient.invalidateQueries({ queryKey: key });
  }
}

export const SETTINGS_KEY = ["environmentGetSettings"] as const;

// An optimistic change of one field of the settings record; a failure undoes
// that field only, so a change of another field made meanwhile stays.
export function setSettingsField<F extends keyof UiEnvironmentSettings>(
  field: F,
  value: UiEnvironmentSettings[F],
  setter: () => Promise<unknown>,
): Promise<boolean> {
  return optimisticUpdate<UiEnvironmentSettings>(SETTINGS_KEY, (old) => ({ ...old, [field]: value }), setter, {
    setting: `settings:${String(field)}`,
    revert: (current, previous) => ({ ...current, [field]: previous[field] }),
  });
}

function SettingSelect({
  label,
  value,
  onChange,
  options,
}: {
  label: ReactNode;
  value: string | undefined;
  onChange: (value: string) => void;
  options: { value: string; label: ReactNode }[];
}) {
  // The label and the field are the two cells of a row of `SettingSelects`.
  return (
    <label className="contents">
      <span className="whitespace-nowrap">
        {label}
        {": "}
      </span>
      <Select value={value} onValueChange={onChange}>
        <SelectTrigger className="w-auto min-w-40">
          <SelectValue />
        </SelectTrigger>
        <SelectContent>
          {options.map((o) => (
            <SelectItem key={o.value} value={o.value}>
              {o.label}
            </SelectItem>
          ))}
        </SelectContent>
      </Select>
    </label>
  );
}

// Setting selects, one a row: the labels in a column as wide as the widest
// needs (none ever gives up its width, which in Japanese would stack it one
// character a line), the fields beside them, lined up.
export function SettingSelects({ children }: { children: ReactNode }) {
  return <div className="grid grid-cols-[max-content_1fr] items-center gap-2">{children}</div>;
}

export function LanguageSelector() {
  useLanguage();
  const query = useQuery({ queryKey: ["environmentLanguage"], queryFn: commands.environmentLanguage });
  const choose = async (language: string) => {
    await changeLanguage(language);
    await queryClient.invalidateQueries({ queryKey: ["environmentLanguage"], refetchType: "none" });
    queryClient.setQueryData(["environmentLanguage"], language);
    try {
      await serializedSettingCall("language", () => commands.environmentSetLanguage({ language })).result;
    } catch (error) {
      reportThrownError(error);
    } finally {
      void queryClient.invalidateQueries({ queryKey: ["environmentLanguage"] });
    }
  };
  return (
    <SettingSelect
      label={tc("settings:language")}
      value={query.data}
      onChange={(v) => void choose(v)}
      options={languages.map((l) => ({ value: l, label: languageNames[l] }))}
    />
  );
}

export function ThemeSelector() {
  const query = useQuery({ queryKey: ["environmentTheme"], queryFn: commands.environmentTheme });
  const choose = async (theme: string) => {
    const previous = queryClient.getQueryData<string>(["environmentTheme"]);
    document.documentElement.setAttribute("class", theme);
    await queryClient.invalidateQueries({ queryKey: ["environmentTheme"], refetchType: "none" });
    queryClient.setQueryData(["environmentTheme"], theme);
    const call = serializedSettingCall("theme", () => commands.environmentSetTheme({ theme }));
    try {
      await call.result;
    } catch (error) {
      reportThrownError(error);
      // A later choice is on its way and stays shown.
      if (!call.superseded()) {
        queryClient.setQueryData(["environmentTheme"], previous);
        if (previous !== undefined) document.documentElement.setAttribute("class", previous);
      }
    } finally {
      void queryClient.invalidateQueries({ queryKey: ["environmentTheme"] });
    }
  };
  return (
    <SettingSelect
      label={tc("settings:theme")}
      value={query.data}
      onChange={(v) => void choose(v)}
      options={(["system", "light", "dark"] as const).map((t) => ({ value: t, label: tc(`settings:theme:${t}`) }))}
    />
  );
}

export function SettingCheckbox({
  checked,
  onChange,
  label,
  description,
  disabled,
}: {
  checked: boolean;
  onChange: (checked: boolean) => void;
  label: ReactNode;
  description?: ReactNode;
  disabled?: boolean;
}) {
  return (
    <div>
      <label className="flex flex-row items-center gap-2">
        <Checkbox checked={checked} disabled={disabled} onCheckedChange={(c) => onChange(c === true)} />
        {label}
      </label>
      {description && <p className="text-sm whitespace-normal text-muted-foreground">{description}</p>}
    </div>
  );
}

export function GuiAnimationSwitch() {
  const query = useQuery({ queryKey: ["environmentGuiAnimation"], queryFn: commands.environmentGuiAnimation, initialData: true });
  const mutation = useMutation({
    mutationFn: async (value: boolean) => {
      const ok = await optimisticUpdate<boolean>(
        ["environmentGuiAnimation"],
        () => value,
        () => commands.environmentSetGuiAnimation({ guiAnimation: value }),
      );
      if (ok) document.dispatchEvent(new CustomEvent("gui-animation", { detail: value }));
    },
  });
  return (
    <SettingCheckbox
      checked={query.data}
      onChange={(v) => mutation.mutate(v)}
      label={tc("settings:gui animation")}
      description={tc("settings:gui animation description")}
    />
  );
}

export function GuiCompactSwitch() {
  const query = useQuery({ queryKey: ["environmentGuiCompact"], queryFn: commands.environmentGuiCompact, initialData: false });
  const mutation = useMutation({
    mutationFn: async (value: boolean) => {
      const ok = await optimisticUpdate<boolean>(
        ["environmentGuiCompact"],
        () => value,
        () => commands.environmentSetGuiCompact({ guiCompact: value }),
      );
      if (ok) setCompactAttribute(value);
    },
  });
  return (
    <SettingCheckbox
      checked={query.data}
      onChange={(v) => mutation.mutate(v)}
      label={tc("settings:gui compact")}
      description={tc("settings:gui compact description")}
    />
  );
}

// `label` names the path for assistive technology: the heading the field sits under.
export function FilePathField({
  path,
  label,
  pick,
  notFoundMessage,
  withOpen = true,
}: {
  path: string;
  label: string;
  pick: () => void;
  notFoundMessage?: ReactNode;
  withOpen?: boolean;
}) {
  const missing = path === "" && notFoundMessage !== undefined;
  return (
    <div className="flex flex-row gap-2 items-center">
      {missing ? (
        <div className="grow text-destructive text-sm">{notFoundMessage}</div>
      ) : (
        <DisabledField className="grow font-path" value={path} label={label} path />
      )}
      <Button className="shrink-0" onClick={pick}>
        {tc("general:button:select")}
      </Button>
      {withOpen && (
        <Button
          className="shrink-0"
          onClick={() =>
            void commands.utilOpen({ path, ifNotExists: "CreateFolderIfNotExists" }).catch((error) => {
              reportThrownError(error);
            })
          }
        >
          {tc("general:button:open location")}
        </Button>
      )}
    </div>
  );
}

// A disabled text field whose value may be longer than the field shows: the
// whole value shows in a tooltip, a path wrapped after its slashes. The field
// takes no pointer (a disabled one gets no pointer events to pass on); the
// wrapper around it hears the pointer for the tooltip.
export function DisabledField({
  value,
  label,
  className,
  path = false,
}: {
  value: string;
  label: string;
  className?: string;
  path?: boolean;
}) {
  const field = (
    <span className={cn("flex min-w-0 cursor-not-allowed", className)}>
      <Input className="grow pointer-events-none" value={value} disabled aria-label={label} />
    </span>
  );
  // An empty value has nothing more to show.
  if (value === "") return field;
  return (
    <Tooltip content={path ? breakAfterSlashes(value) : value} className={cn("max-w-[min(40rem,80vw)] wrap-anywhere", path && "font-path")}>
      {field}
    </Tooltip>
  );
}

export type PathWarningKey = "settings:warning:whitespace" | "settings:warning:non-ascii" | "settings:warning:in-app-data";

// The warnings a project path gets, in the order they are shown.
export function projectPathWarnings(path: string, info: Pick<GlobalInfo, "osType" | "appData"> = globalInfo): PathWarningKey[] {
  const windows = info.osType === "WindowsNT";
  const warnings: PathWarningKey[] = [];
  if (path.includes(" ")) warnings.push("settings:warning:whitespace");
  if (windows && /[^\u0020-\u007f]/.test(path)) warnings.push("settings:warning:non-ascii");
  if (inAppData(path, info)) warnings.push("settings:warning:in-app-data");
  return warnings;
}

function inAppData(path: string, info: Pick<GlobalInfo, "osType" | "appData">): boolean {
  return info.osType === "WindowsNT" && info.appData !== "" && path.startsWith(info.appData);
}

export function backupPathWarnings(path: string, info: Pick<GlobalInfo, "osType" | "appData"> = globalInfo): PathWarningKey[] {
  return inAppData(path, info) ? ["settings:warning:in-app-data"] : [];
}

export function PathWarning({ children }: { children?: ReactNode }) {
  return (
    <div className="flex flex-row items-center gap-2">
      <CircleAlert className="text-warning shrink-0" />
      <p className="text-sm whitespace-normal">{children}</p>
    </div>
  );
}

export function ProjectPathWarnings({ projectPath }: { projectPath: string }) {
  return (
    <>
      {projectPathWarnings(projectPath).map((key) => (
        <PathWarning key={key}>{tc(key)}</PathWarning>
      ))}
    </>
  );
}

export function BackupPathWarnings({ backupPath }: { backupPath: string }) {
  return (
    <>
      {backupPathWarnings(backupPath).map((key) => (
        <PathWarning key={key}>{tc(key)}</PathWarning>
      ))}
    </>
  );
}

const BACKUP_FORMATS: BackupFormat[] = ["default", "zip-store", "zip-fast", "zip-best"];

export function BackupFormatSelect({ backupFormat, label }: { backupFormat: string; label: string }) {
  const change = (value: string) =>
    void setSettingsField("backup_format", value, () => commands.environmentSetBackupFormat({ backupFormat: value }));
  return (
    <Select value={backupFormat} onValueChange={change}>
      <SelectTrigger className="w-auto min-w-60" aria-label={label}>
        <SelectValue />
      </SelectTrigger>
      <SelectContent>
        {BACKUP_FORMATS.map((f) => (
          <SelectItem key={f} value={f}>
            {tc(`settings:backup:format:${f}`)}
          </SelectItem>
        ))}
      </SelectContent>
    </Select>
  );
}

// The language, theme and motion settings, as the settings page and the first set-up page both show them.
export function AppearanceSettings() {
  return (
    <>
      <SettingSelects>
        <LanguageSelector />
        <ThemeSelector />
      </SettingSelects>
      <GuiAnimationSwitch />
      <GuiCompactSwitch />
    </>
  );
}
