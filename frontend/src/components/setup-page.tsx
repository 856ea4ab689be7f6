// The frame of every set-up step: the steps card, the page card with its
// heading and body, and "Back" / "Next". Each step but the last is recorded
// in the GUI configuration when "Next" is pressed; start-up opens the first
// step not recorded yet.

import type { ComponentType, ReactNode } from "react";
import { useQuery } from "@tanstack/react-query";
import { useNavigate } from "@tanstack/react-router";
import { CircleCheck, CircleChevronRight, Circle } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Card } from "@/components/ui/card";
import { commands } from "@/lib/bindings";
import type { PickResult, PickPathResult, SetupPages, UiEnvironmentSettings } from "@/lib/bindings-types";
import { cn } from "@/lib/cn";
import globalInfo from "@/lib/global-info";
import { tc, useText } from "@/lib/i18n";
import { queryClient } from "@/lib/query-client";
import { reportThrownError, toastError, toastSuccess } from "@/lib/toast";

export const SETTINGS_KEY = ["environmentGetSettings"] as const;
export const FINISHED_PAGES_KEY = ["environmentGetFinishedSetupPages"] as const;

export function stepsOf(shouldInstallDeepLink: boolean): SetupPages[] {
  const steps: SetupPages[] = ["Appearance", "UnityHub", "ProjectPath", "Backups"];
  if (shouldInstallDeepLink) steps.push("SystemSetting");
  return steps;
}

export type StepState = "finished" | "current" | "pending";

// A recorded step shows as finished even when it is the current one.
export function stepState(step: SetupPages, current: SetupPages | null, finished: readonly SetupPages[]): StepState {
  if (finished.includes(step)) return "finished";
  if (step === current) return "current";
  return "pending";
}

// Where "Next" of the backups step goes and where "Back" of the closing page
// returns: the system step is part of the wizard only where the link scheme
// is installed.
export function afterBackups(shouldInstallDeepLink: boolean): string {
  return shouldInstallDeepLink ? "/setup/system-setting" : "/setup/finish";
}
export function beforeFinish(shouldInstallDeepLink: boolean): string {
  return shouldInstallDeepLink ? "/setup/system-setting" : "/setup/backups";
}

// "Next": record the step (a failure keeps the user here; the program's log
// reports it), go on, then start the step's follow-up without waiting for it.
export async function goNext({
  pageId,
  navigate,
  nextPage,
  onFinish,
}: {
  pageId: SetupPages | null;
  navigate: (to: string) => Promise<unknown> | unknown;
  nextPage: string;
  onFinish?: () => Promise<unknown> | unknown;
}): Promise<boolean> {
  if (pageId !== null) {
    try {
      await commands.environmentFinishedSetupPage({ page: pageId });
    } catch (error) {
      console.error(error);
      return false;
    }
  }
  await navigate(nextPage);
  if (onFinish) {
    // Its outcome is nobody's concern here: a failure is dropped unreported.
    void Promise.resolve()
      .then(onFinish)
      .catch(() => {});
  }
  return true;
}

const STEP_ICON: Record<StepState, ComponentType<{ className?: string }>> = {
  finished: CircleCheck,
  current: CircleChevronRight,
  pending: Circle,
};
const STEP_COLOUR: Record<StepState, string> = {
  finished: "text-success",
  current: "text-foreground",
  pending: "text-foreground/50",
};

export function SetupStepsCard({ current }: { current: SetupPages | null }) {
  // Read again each time the card is shown, so the step just recorded shows as finished.
  const finished = useQuery({
    queryKey: FINISHED_PAGES_KEY,
    queryFn: commands.environmentGetFinishedSetupPages,
    initialData: [],
    staleTime: 0,
    refetchOnMount: "always",
  });
  const label = useText("setup:steps");
  return (
    // As wide as its longest label needs, within bounds; longer ones wrap.
    <Card className="min-w-48 max-w-72 shrink-0 p-4 compact:p-3">
      <ul className="flex flex-col gap-3" aria-label={label}>
        {stepsOf(globalInfo.shouldInstallDeepLink).map((step) => {
          const state = stepState(step, current, finished.data);
          // A current step shows its own colour even once recorded.
          const colour = step === current ? STEP_COLOUR.current : STEP_COLOUR[state];
          const Icon = STEP_ICON[state];
          return (
            <li key={step} className={cn("flex flex-row items-center gap-2", colour)} data-step={step} data-step-state={state}>
              <Icon className="size-5 shrink-0" />
              {tc(`setup:steps card:${step}`)}
            </li>
          );
        })}
      </ul>
    </Card>
  );
}

export function SetupPageBase({
  heading,
  Body,
  nextPage,
  prevPage,
  onFinish,
  backContent,
  nextContent,
  pageId,
  withoutSteps = false,
}: {
  heading: ReactNode;
  Body: ComponentType<{ environment: UiEnvironmentSettings }>;
  nextPage: string;
  prevPage: string | null;
  onFinish?: () => Promise<unknown> | unknown;
  backContent?: ReactNode;
  nextContent?: ReactNode;
  pageId: SetupPages | null;
  withoutSteps?: boolean;
}) {
  const navigate = useNavigate();
  const settings = useQuery({ queryKey: SETTINGS_KEY, queryFn: commands.environmentGetSettings });
  const go = (to: string) => navigate({ to });
  // Every page with steps lays out alike, so that the steps and the buttons
  // stay where they are from page to page: the steps card and the page card
  // are centred in the window as one row, and the page card has one height,
  // tall enough for the longest page in the usual window; a body that needs
  // more scrolls within the card. A page without steps (the welcome) centres
  // its card alone.
  return (
    <div className="m-auto flex flex-row gap-4 items-stretch">
      {!withoutSteps && <SetupStepsCard current={pageId} />}
      <Card
        className={cn(
          "flex flex-col gap-4 p-6 compact:p-4 w-[24rem] min-w-[50vw] shrink-0",
          "h-[max(50vh,20rem,min(38rem,100dvh_-_2rem))] compact:h-[max(40vh,20rem,min(38rem,100dvh_-_2rem))]",
        )}
      >
        <h1 className="text-3xl font-bold text-center">{heading}</h1>
        <div className="flex flex-col gap-2 grow min-h-0 overflow-y-auto -mx-1 px-1">
          {settings.data ? <Body environment={settings.data} /> : <p>{tc("setup:loading")}</p>}
        </div>
        <div className="flex flex-row justify-end gap-2">
          {prevPage !== null && (
            <Button variant="ghost" onClick={() => void go(prevPage)}>
              {backContent ?? tc("setup:back")}
            </Button>
          )}
          <Button onClick={() => void goNext({ pageId, navigate: go, nextPage, onFinish })}>{nextContent ?? tc("setup:next")}</Button>
        </div>
      </Card>
    </div>
  );
}

// The folder and file pickers of the set-up steps: a toast for what the
// program answered, then a fresh read of the settings.
export async function pickWithToasts(
  pick: () => Promise<PickResult | PickPathResult>,
  successKey: string,
  invalidKey = "general:toast:invalid directory",
): Promise<void> {
  try {
    const result = await pick();
    if (result.type === "InvalidSelection") toastError(tc(invalidKey));
    else if (result.type === "Successful") toastSuccess(tc(successKey));
  } catch (error) {
    reportThrownError(error);
  } finally {
    await queryClient.invalidateQueries({ queryKey: SETTINGS_KEY });
  }
}
