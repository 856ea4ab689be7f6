import { Loader2 } from "lucide-react";

export function Loading({ loadingText = "Loading..." }: { loadingText?: string }) {
  return (
    <div className="w-full h-full flex flex-col items-center justify-center gap-2">
      <Loader2 className="size-8 animate-spin" />
      <p>{loadingText}</p>
    </div>
  );
}
