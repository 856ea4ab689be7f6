import { useEffect } from "react";
import { Button } from "@/components/ui/button";
import { Card } from "@/components/ui/card";
import { commands } from "@/lib/bindings";
import globalInfo from "@/lib/global-info";

export const ISSUE_URL = "https://quelb.example/issues/new";

export function issueReportUrl(info = globalInfo): string {
  const url = new URL(ISSUE_URL);
  url.searchParams.append("labels", "bug,brumo-gui");
  url.searchParams.append("template", "01_gui_bug-report.yml");
  url.searchParams.append("os", `${info.osInfo} - ${info.arch}`);
  url.searchParams.append("webview-version", info.webviewVersion);
  const commit = info.commitHash ? ` (${info.commitHash})` : " (unknown commit)";
  url.searchParams.append("version", `${info.version ?? "unknown"}${commit}`);
  return url.toString();
}

function errorText(error: unknown): string {
  if (error instanceof Error) return String(error);
  if (typeof error === "object" && error !== null && error.toString !== Object.prototype.toString) return String(error);
  if (typeof error === "string") return error;
  return JSON.stringify(error);
}

// Shown in place of the whole window when a page fails while rendering.
export function ErrorPage({ error }: { error: unknown }) {
  useEffect(() => console.error(error), [error]);
  const stack = error instanceof Error && error.stack ? error.stack : "No stacktrace provided";
  const report = () => {
    let url: string;
    try {
      url = issueReportUrl();
    } catch (e) {
      console.error(e);
      alert("Failed to open issue page. Please report this bug manually.");
      return;
    }
    void commands.utilOpenUrl({ url }).catch(() => {});
  };
  return (
    <div className="w-full h-full p-4 whitespace-normal overflow-auto">
      <Card className="p-4 flex flex-col gap-2">
        <h2>Client-side unrecoverable error occurred</h2>
        <p>This must be a bug! Please report this bug!</p>
        <div>
          <Button onClick={report}>Report Issue</Button>
        </div>
        <p>Error Message:</p>
        <pre className="whitespace-pre-wrap">{errorText(error)}</pre>
        <p>Stack Trace:</p>
        <pre className="whitespace-pre-wrap text-sm">{stack}</pre>
      </Card>
    </div>
  );
}
