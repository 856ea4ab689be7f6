import type { ReactNode } from "react";
import { useQuery } from "@tanstack/react-query";
import { useLocation, useNavigate } from "@tanstack/react-router";
import { AlignLeft, CircleAlert, Info, List, Package, Settings } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Card } from "@/components/ui/card";
import { Tooltip } from "@/components/ui/tooltip";
import { commands } from "@/lib/bindings";
import { DialogFooter, DialogTitle, showDialog, type DialogContext } from "@/lib/dialog";
import globalInfo from "@/lib/global-info";
import { tc } from "@/lib/i18n";
import { toastNormal } from "@/lib/toast";
import { cn } from "@/lib/cn";

const firstSegment = (path: string) => path.split("/").filter(Boolean)[0] ?? "";

function SidebarButton({
  icon,
  label,
  onClick,
  className,
  iconOnlyWhenCompact = true,
}: {
  icon: ReactNode;
  label: ReactNode;
  onClick: () => void;
  className?: string;
  iconOnlyWhenCompact?: boolean;
}) {
  return (
    <Tooltip content={label} side="right">
      <Button
        variant="ghost"
        className={cn("justify-start compact:size-8 compact:justify-center compact:px-0", className)}
        onClick={onClick}
      >
        {icon}
        <span className={cn(iconOnlyWhenCompact && "compact:hidden")}>{label}</span>
      </Button>
    </Tooltip>
  );
}

function NavButton({ to, icon, label }: { to: string; icon: ReactNode; label: ReactNode }) {
  const pathname = useLocation({ select: (l) => l.pathname });
  const navigate = useNavigate();
  const active = firstSegment(pathname) === firstSegment(to);
  return (
    <SidebarButton
      icon={icon}
      label={label}
      className={cn("border border-transparent", active && "bg-secondary border-primary")}
      onClick={() => void navigate({ to })}
    />
  );
}

function BadHostnameDialog({ dialog }: { dialog: DialogContext<void> }) {
  return (
    <div className="max-w-[50vw] mx-auto">
      <DialogTitle className="text-warning text-center">{tc("sidebar:dialog:bad hostname")}</DialogTitle>
      <p>{tc("sidebar:dialog:bad hostname description")}</p>
      <DialogFooter>
        <Button onClick={() => dialog.close()}>{tc("general:button:close")}</Button>
      </DialogFooter>
    </div>
  );
}

export function versionLabel(version: string | null): string {
  return `v${version ?? "unknown"}`;
}

export function Sidebar({ className }: { className?: string }) {
  const badHostname = useQuery({
    queryKey: ["util_is_bad_hostname"],
    queryFn: commands.utilIsBadHostname,
    initialData: false,
    refetchOnMount: false,
    refetchOnReconnect: false,
    refetchOnWindowFocus: false,
    refetchInterval: false,
    staleTime: Infinity,
  });
  const version = globalInfo.version;
  const copyVersion = () => {
    if (!version) return;
    void navigator.clipboard.writeText(version).then(() => toastNormal(tc("sidebar:toast:version copied")));
  };
  return (
    <Card className={cn("flex flex-col shrink-0 m-4 compact:m-2 p-2 max-w-80 min-w-40 compact:min-w-0 overflow-y-auto", className)}>
      <nav className="flex flex-col gap-1 grow">
        <NavButton to="/projects" icon={<List />} label={tc("projects")} />
        <NavButton to="/packages/repositories" icon={<Package />} label={tc("resources")} />
        <NavButton to="/settings" icon={<Settings />} label={tc("settings")} />
        <NavButton to="/log" icon={<AlignLeft />} label={tc("logs")} />
        <div className="grow" />
        {badHostname.data === true && (
          <SidebarButton
            icon={<CircleAlert />}
            label={tc("sidebar:bad hostname")}
            className="text-warning"
            onClick={() => void showDialog(BadHostnameDialog, {})}
          />
        )}
        <Tooltip content={versionLabel(version)} side="right">
          <Button variant="ghost" className="justify-start compact:size-8 compact:justify-center compact:px-0" onClick={copyVersion}>
            <Info className="hidden compact:block" />
            <span className="compact:hidden">{versionLabel(version)}</span>
          </Button>
        </Tooltip>
      </nav>
    </Card>
  );
}
