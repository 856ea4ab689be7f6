// The button that opens a project in Unity, blocked while its open flow runs.
// It says "Open Unity" unless it is given what to show.

import type { ComponentProps } from "react";
import { Button } from "@/components/ui/button";
import { OPEN_UNITY_REFRESH_MS, openUnityOnce, useOpeningUnity } from "@/components/project-dialogs/open-unity";
import { tc } from "@/lib/i18n";
import { queryClient } from "@/lib/query-client";
import { PROJECTS_KEY } from "@/lib/project-list-queries";

export function OpenUnityButton({
  projectPath,
  unityVersion,
  unityRevision,
  disabled,
  children,
  ...props
}: {
  projectPath: string;
  unityVersion: string | null;
  unityRevision: string | null;
} & Omit<ComponentProps<typeof Button>, "onClick">) {
  const opening = useOpeningUnity(projectPath);
  const onClick = async () => {
    // The flow and its dialogs load with the first click: the list draws without them.
    const ran = await openUnityOnce(projectPath, () =>
      import("@/components/project-dialogs/open-unity-flow").then(({ startOpenUnity }) =>
        startOpenUnity(projectPath, unityVersion, unityRevision),
      ),
    );
    if (ran) setTimeout(() => void queryClient.invalidateQueries({ queryKey: PROJECTS_KEY }), OPEN_UNITY_REFRESH_MS);
  };
  return (
    <Button disabled={disabled || opening} aria-busy={opening || undefined} onClick={() => void onClick()} {...props}>
      {children ?? tc("projects:button:open unity")}
    </Button>
  );
}
