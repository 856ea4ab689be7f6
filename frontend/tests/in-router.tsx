// A page rendered by a router of its own at "/", for pages that read the
// location or link elsewhere.
import { useState, type ComponentType } from "react";
import { createMemoryHistory, createRootRoute, createRoute, createRouter, Outlet, RouterProvider } from "@tanstack/react-router";

export function InRouter({ page: Page }: { page: ComponentType }) {
  const [router] = useState(() => {
    const root = createRootRoute({ component: Outlet });
    const route = createRoute({ getParentRoute: () => root, path: "/", component: () => <Page /> });
    return createRouter({ routeTree: root.addChildren([route]), history: createMemoryHistory({ initialEntries: ["/"] }) });
  });
  return <RouterProvider router={router as never} />;
}
