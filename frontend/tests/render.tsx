// Rendering pages and flows in tests: the providers, dialog root and toasts
// of the application, and a router of its own at "/" for pages that read the
// location or link elsewhere.
import { useState, type ComponentType, type ReactNode } from "react";
import { render } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { DialogRoot } from "@/lib/dialog";
import { queryClient } from "@/lib/query-client";
import { AppToastContainer } from "@/lib/toast";
import { createMemoryHistory, createRootRoute, createRoute, createRouter, Outlet, RouterProvider } from "@tanstack/react-router";

export function InRouter({ page: Page }: { page: ComponentType }) {
  const [router] = useState(() => {
    const root = createRootRoute({ component: Outlet });
    const route = createRoute({ getParentRoute: () => root, path: "/", component: () => <Page /> });
    return createRouter({ routeTree: root.addChildren([route]), history: createMemoryHistory({ initialEntries: ["/"] }) });
  });
  return <RouterProvider router={router as never} />;
}

export function renderRoot(children?: ReactNode) {
  return render(
    <QueryClientProvider client={queryClient}>
      {children}
      <DialogRoot />
      <AppToastContainer />
    </QueryClientProvider>,
  );
}
