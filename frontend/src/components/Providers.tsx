import { Suspense, useEffect, type ReactNode } from "react";
import { QueryClientProvider } from "@tanstack/react-query";
import { Loading } from "@/components/Loading";
import { DialogRoot } from "@/lib/dialog";
import { useGlobalListeners } from "@/components/global-listeners";
import { isFindKey } from "@/lib/hooks";
import { useLanguage } from "@/lib/i18n";
import { queryClient } from "@/lib/query-client";
import { AppToastContainer } from "@/lib/toast";

export function Providers({ children }: { children?: ReactNode }) {
  const language = useLanguage();
  useGlobalListeners();
  useEffect(() => {
    // The web view's own find bar never opens; pages focus their search box.
    const onKeyDown = (e: KeyboardEvent) => {
      if (isFindKey(e)) e.preventDefault();
    };
    document.addEventListener("keydown", onKeyDown);
    return () => document.removeEventListener("keydown", onKeyDown);
  }, []);
  return (
    <>
      <AppToastContainer />
      <QueryClientProvider client={queryClient}>
        <div lang={language} className="contents">
          <Suspense fallback={<Loading />}>{children}</Suspense>
        </div>
        <DialogRoot />
      </QueryClientProvider>
    </>
  );
}
