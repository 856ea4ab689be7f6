// The route tree. Every page module is loaded on first use; the two layouts
// are pathless: the main layout with the sidebar and the setup layout without.

import { lazy, Suspense } from "react";
import {
  type AnyRoute,
  createRootRoute,
  createRoute,
  createRouter,
  type ErrorComponentProps,
  lazyRouteComponent,
  Outlet,
} from "@tanstack/react-router";
import { Providers } from "@/components/Providers";
import { MainLayout } from "@/components/MainLayout";
import { SetupLayout } from "@/components/SetupLayout";
import { prefetchProjectList } from "@/lib/project-list-queries";

// Loaded only when something fails.
const LazyErrorPage = lazy(() => import("@/components/ErrorPage").then(({ ErrorPage }) => ({ default: ErrorPage })));

function ErrorPage(props: ErrorComponentProps) {
  return (
    <Suspense fallback={null}>
      <LazyErrorPage {...props} />
    </Suspense>
  );
}

const rootRoute = createRootRoute({
  component: () => (
    <Providers>
      <Outlet />
    </Providers>
  ),
  errorComponent: ErrorPage,
});

const indexRoute = createRoute({ getParentRoute: () => rootRoute, path: "/", component: () => <Outlet /> });
const mainLayout = createRoute({ getParentRoute: () => rootRoute, id: "_main", component: MainLayout });
const setupLayout = createRoute({ getParentRoute: () => rootRoute, id: "_setup", component: SetupLayout });

function page<const P extends AnyRoute, const Path extends string>(
  parent: P,
  path: Path,
  load: () => Promise<{ Page: React.ComponentType }>,
  loader?: (context: { preload: boolean }) => void,
) {
  return createRoute({ getParentRoute: () => parent, path, component: lazyRouteComponent(load, "Page"), loader });
}

// The project's page is addressed by `project`, a name the program gave its
// path (lib/project-address.ts). An address that names the path itself, as
// older versions wrote it, is still taken: the page puts the name in its place.
export function validateManageSearch(search: Record<string, unknown>): { project: string; projectPath?: string } {
  const text = (value: unknown) => (value === undefined || value === null ? "" : String(value));
  const projectPath = text(search.projectPath);
  return projectPath === "" ? { project: text(search.project) } : { project: text(search.project), projectPath };
}

const manageRoute = createRoute({
  getParentRoute: () => mainLayout,
  path: "projects/manage",
  component: lazyRouteComponent(() => import("@/pages/manage"), "Page"),
  validateSearch: validateManageSearch,
});

const routeTree = rootRoute.addChildren([
  indexRoute,
  mainLayout.addChildren([
    // The list's answers are asked for with the page's code, not once it has drawn.
    page(mainLayout, "projects", () => import("@/pages/projects"), prefetchProjectList),
    manageRoute,
    page(mainLayout, "packages/repositories", () => import("@/pages/repositories")),
    page(mainLayout, "packages/user-packages", () => import("@/pages/user-packages")),
    page(mainLayout, "packages/templates", () => import("@/pages/templates")),
    page(mainLayout, "settings", () => import("@/pages/settings")),
    page(mainLayout, "settings/licenses", () => import("@/pages/licenses")),
    page(mainLayout, "log", () => import("@/pages/log")),
    page(mainLayout, "dev-palette", () => import("@/pages/dev-palette")),
  ]),
  setupLayout.addChildren([
    page(setupLayout, "setup/appearance", () => import("@/pages/setup/appearance")),
    page(setupLayout, "setup/unity-hub", () => import("@/pages/setup/unity-hub")),
    page(setupLayout, "setup/project-path", () => import("@/pages/setup/project-path")),
    page(setupLayout, "setup/backups", () => import("@/pages/setup/backups")),
    page(setupLayout, "setup/system-setting", () => import("@/pages/setup/system-setting")),
    page(setupLayout, "setup/finish", () => import("@/pages/setup/finish")),
  ]),
]);

export const router = createRouter({
  routeTree,
  defaultPreload: "intent",
  trailingSlash: "never",
});

declare module "@tanstack/react-router" {
  interface Register {
    router: typeof router;
  }
}
