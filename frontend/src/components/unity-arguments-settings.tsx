// The editor of Unity's command-line arguments: the defaults, or a list of
// the user's own. The caller saves `currentValue` (null for the defaults).

import { useState } from "react";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { ReorderableList, useReorderableList, type ReorderableListContext } from "@/components/ReorderableList";
import { tc, tt, useText } from "@/lib/i18n";

export interface UnityArgumentsState {
  customizeCommandline: boolean;
  setCustomizeCommandline: (value: boolean) => void;
  list: ReorderableListContext<string>;
  defaultList: string[];
  errorMessage: string | null;
  currentValue: string[] | null;
  hasError: boolean;
}

// The parts of the state that follow from the mode and the list.
export function unityArgumentsValue(customize: boolean, values: string[]) {
  const errorMessage = customize && values.some((v) => v === "") ? tt("projects:hint:some arguments are empty") : null;
  return { errorMessage, currentValue: customize ? values : null, hasError: errorMessage !== null };
}

export function useUnityArgumentsSettings(initial: string[] | null, defaultList: string[]): UnityArgumentsState {
  const [customizeCommandline, setCustomizeCommandline] = useState(initial !== null);
  const list = useReorderableList<string>({ defaultValue: "", defaultArray: () => initial ?? defaultList });
  return {
    customizeCommandline,
    setCustomizeCommandline,
    list,
    defaultList,
    ...unityArgumentsValue(customizeCommandline, list.value),
  };
}

export function UnityArgumentsSettings({ context }: { context: UnityArgumentsState }) {
  const defaults = useReorderableList<string>({ defaultValue: "", defaultArray: context.defaultList });
  const label = useText("projects:dialog:command-line arguments");
  if (!context.customizeCommandline) {
    return (
      <div className="flex flex-col gap-2">
        <Button onClick={() => context.setCustomizeCommandline(true)}>{tc("projects:dialog:customize command line arguments")}</Button>
        <table className="w-full">
          <tbody>
            <ReorderableList
              context={defaults}
              disabled
              renderItem={(value) => (
                <td>
                  <Input value={value} disabled aria-label={label} />
                </td>
              )}
            />
          </tbody>
        </table>
      </div>
    );
  }
  return (
    <div className="flex flex-col gap-2">
      <Button onClick={() => context.setCustomizeCommandline(false)}>{tc("projects:dialog:use default command line arguments")}</Button>
      {context.list.value.length === 0 ? (
        <div className="flex flex-row items-center gap-2">
          <p>{tc("projects:dialog:empty command line arguments")}</p>
          <Button size="sm" onClick={() => context.list.add("")}>
            {tc("general:button:add")}
          </Button>
        </div>
      ) : (
        <table className="w-full">
          <tbody>
            <ReorderableList
              context={context.list}
              renderItem={(value, id) => (
                <td>
                  <Input value={value} onChange={(e) => context.list.update(id, e.target.value)} aria-label={label} />
                </td>
              )}
            />
          </tbody>
        </table>
      )}
      <div className="flex flex-row items-center gap-2">
        <Button size="sm" onClick={() => context.list.setList(context.defaultList)}>
          {tc("general:button:reset")}
        </Button>
        {context.errorMessage && <p className="text-destructive">{context.errorMessage}</p>}
      </div>
    </div>
  );
}
