import { Link } from "@tanstack/react-router";
import { tc } from "@/lib/i18n";
import { cn } from "@/lib/cn";

const TABS = [
  ["packages:repositories", "/packages/repositories"],
  ["packages:user packages", "/packages/user-packages"],
  ["packages:templates", "/packages/templates"],
] as const;

export function TabSelector({ pageType }: { pageType: string }) {
  const tab = "cursor-pointer font-bold text-center px-3 py-2 rounded-sm hover:bg-background compact:h-8";
  return (
    <div className="compact:h-10">
      <div className="grid grid-cols-3 gap-1.5 p-1 rounded-md bg-secondary -mx-1 compact:mx-0">
        {TABS.map(([key, path]) =>
          path === pageType ? (
            <div key={path} className={cn(tab, "bg-background")}>
              {tc(key)}
            </div>
          ) : (
            <Link key={path} to={path} className={tab}>
              {tc(key)}
            </Link>
          ),
        )}
      </div>
    </div>
  );
}
