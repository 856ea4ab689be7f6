import { Search } from "lucide-react";
import type { Ref } from "react";
import { Input } from "@/components/ui/input";
import { tt, useLanguage } from "@/lib/i18n";
import { cn } from "@/lib/cn";

export function SearchBox({
  className,
  value,
  onChange,
  ref,
}: {
  className?: string;
  value: string;
  onChange: (value: string) => void;
  ref?: Ref<HTMLInputElement>;
}) {
  useLanguage();
  return (
    <div className={cn("relative flex items-center h-10 compact:h-8", className)}>
      <Input
        ref={ref}
        type="search"
        placeholder={tt("search:placeholder")}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        className="pl-9 placeholder:text-primary placeholder:opacity-100 focus-visible:border-primary focus-visible:ring-0 h-full"
      />
      <Search className="absolute left-4 top-1/2 -translate-y-1/2 w-[13px] h-[14px] pointer-events-none" aria-hidden />
    </div>
  );
}
