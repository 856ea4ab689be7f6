import { useEffect, useRef, useState } from "react";
import { Outlet, useLocation } from "@tanstack/react-router";
import { commands } from "@/lib/bindings";
import { updatePrevPathName, useDocumentEvent } from "@/lib/hooks";
import { cn } from "@/lib/cn";
import { Sidebar } from "@/components/Sidebar";

export type Transition = "slide-left" | "slide-right" | "fade-in" | null;

const firstSegment = (path: string) => path.split("/").filter(Boolean)[0] ?? "";

// Deeper within the same section slides left, back up slides right, another section fades in.
export function transitionFor(previous: string, next: string): Transition {
  if (previous === next) return null;
  if (firstSegment(previous) !== firstSegment(next)) return "fade-in";
  if (next.startsWith(previous)) return "slide-left";
  if (previous.startsWith(next)) return "slide-right";
  return null;
}

export function setCompactAttribute(compact: boolean): void {
  if (compact) document.documentElement.setAttribute("compact", "");
  else document.documentElement.removeAttribute("compact");
}

export function MainLayout() {
  const [transition, setTransition] = useState<Transition>(null);
  const [sidebarShown, setSidebarShown] = useState(false);
  const [animation, setAnimation] = useState(false);
  const animationRef = useRef(animation);
  animationRef.current = animation;
  const previousPath = useRef<string | null>(null);
  const pathname = useLocation({ select: (l) => l.pathname });

  useEffect(() => {
    let cancelled = false;
    commands.environmentGuiCompact().then(
      (compact) => {
        if (cancelled) return;
        setCompactAttribute(compact);
        setSidebarShown(true);
      },
      (error) => {
        console.error(error);
        if (!cancelled) setSidebarShown(true);
      },
    );
    return () => {
      cancelled = true;
    };
  }, []);

  useDocumentEvent("gui-animation", (e) => setAnimation(Boolean((e as CustomEvent).detail)));

  useEffect(() => {
    updatePrevPathName(pathname);
    const previous = previousPath.current;
    previousPath.current = pathname;
    commands.environmentGuiAnimation().then(setAnimation, (error) => console.error(error));
    if (previous !== null && animationRef.current) setTransition(transitionFor(previous, pathname));
  }, [pathname]);

  return (
    <>
      <Sidebar className={cn(!sidebarShown && "invisible", sidebarShown && "slide-right")} />
      <div
        className={cn("h-screen grow overflow-hidden flex p-4 compact:p-2", transition)}
        data-transition={transition ?? undefined}
        data-focus-place={pathname}
        onAnimationEnd={() => setTransition(null)}
      >
        <Outlet />
      </div>
    </>
  );
}
