import type { ReactNode } from "react";
import { ExternalLinkIcon } from "lucide-react";
import { commands } from "@/lib/bindings";
import { cn } from "@/lib/cn";

// A link that opens in the system browser; the window itself never leaves the program.
export function ExternalLink({ href, className, children }: { href?: string; className?: string; children?: ReactNode }) {
  const icon = <ExternalLinkIcon className="inline-block size-[1.1em] align-text-top" aria-hidden />;
  if (!href) {
    return (
      <span className={className}>
        {children}
        {icon}
      </span>
    );
  }
  return (
    <a
      href={href}
      className={cn("underline", className)}
      onClick={(e) => {
        e.preventDefault();
        void commands.utilOpenUrl({ url: href });
      }}
    >
      {children}
      {icon}
    </a>
  );
}
