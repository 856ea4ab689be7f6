// The button that opens a project in Unity, blocked while its open flow runs.

import type { ComponentProps } from "react";
import { Button } from "@/components/ui/button";
import { OPEN_UNITY_REFRESH_MS, openUnityOnce, startOpenUnity, useOpeningUnity } from "@/components/project-dialogs/open-unity";
import { tc } from "@/lib/i18n";
import { queryClient } from "@/lib/query-client";

export function OpenUnityButton({
  projectPath,
  unityVersion,
  unityRevision,
  disabled,
  ...props
}: {
  projectPath: string;
  unityVersion: string | null;
  unityRevision: string | null;
} & Omit<ComponentProps<typeof Button>, "onClick">) {
  const opening = useOpeningUnity(projectPath);
  const onClick = async () => {
    const ran = await openUnityOnce(projectPath, () => startOpenUnity(projectPath, unityVersion, unityRevision));
    if (ran) setTimeout(() => void queryClient.invalidateQueries({ queryKey: ["environmentProjects"] }), OPEN_UNITY_REFRESH_MS);
  };
  return (
    <Button disabled={disabled || opening} onClick={() => void onClick()} {...props}>
      {tc("projects:button:open unity")}
    </Button>
  );
}
