// What the settings page's cards share: the card itself, and a picker's answer told in toasts.

import { type ReactNode } from "react";
import { Card } from "@/components/ui/card";
import { SETTINGS_KEY } from "@/components/common-setting-parts";
import type { AddWithPickerResult, PickPathResult, PickResult } from "@/lib/bindings-types";
import { tc } from "@/lib/i18n";
import { queryClient } from "@/lib/query-client";
import { reportThrownError, toastError, toastSuccess } from "@/lib/toast";

export const readSettingsAgain = () => queryClient.invalidateQueries({ queryKey: SETTINGS_KEY });

type PickAnswer = PickResult | PickPathResult | AddWithPickerResult;

// The toasts of a picker's answer; the record is read again whatever it was.
export async function runPicker(
  pick: () => Promise<PickAnswer>,
  texts: { invalid: string; success: string; alreadyAdded?: string },
): Promise<void> {
  try {
    const answer = await pick();
    const type = typeof answer === "string" ? answer : answer.type;
    switch (type) {
      case "NoFolderSelected":
        break;
      case "InvalidSelection":
        toastError(tc(texts.invalid));
        break;
      case "AlreadyAdded":
        if (texts.alreadyAdded === undefined) throw new Error(`unexpected picker answer: ${type}`);
        toastError(tc(texts.alreadyAdded));
        break;
      case "Successful":
        toastSuccess(tc(texts.success));
        break;
      default:
        throw new Error(`unexpected picker answer: ${String(type)}`);
    }
  } catch (error) {
    reportThrownError(error);
  } finally {
    await readSettingsAgain();
  }
}

export function SettingCard({
  title,
  trailing,
  description,
  children,
}: {
  title: ReactNode;
  trailing?: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
}) {
  return (
    <Card className="p-4 flex flex-col gap-2 shrink-0">
      <div className="flex flex-row flex-wrap items-center gap-2">
        <h2 className="font-bold grow">{title}</h2>
        {trailing}
      </div>
      {description && <p className="text-sm whitespace-normal">{description}</p>}
      {children}
    </Card>
  );
}
