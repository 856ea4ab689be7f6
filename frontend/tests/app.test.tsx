// The whole front end in jsdom against the in-memory program.
import { describe, expect, it, beforeAll } from "vitest";
import { act, render, screen, waitFor } from "@testing-library/react";
import { RouterProvider } from "@tanstack/react-router";
import { FakeServer } from "./fake-server";

let server: FakeServer;

beforeAll(() => {
  server = new FakeServer();
  server
    .on("environment_gui_compact", () => true)
    .on("environment_gui_animation", () => false)
    .on("util_is_bad_hostname", () => false)
    .on("util_check_for_update", () => null)
    .on("util_get_log_entries", () => [
      { time: "t", level: "Warn", target: "x", message: "quiet warning", gui_toast: null, id: "r-1" },
      { time: "t", level: "Error", target: "x", message: "loud error", gui_toast: null, id: "r-2" },
    ])
    .on("deep_link_has_add_repository", () => false)
    .on("deep_link_imported_clear_non_toasted_count", () => 2);
  server.connect();
});

describe("the application", () => {
  it("starts, follows pushed events and opens the repositories page for a link", async () => {
    window.history.replaceState(null, "", "/projects/");
    const { router } = await import("@/router");
    const { registerModuleListeners } = await import("@/lib/backend-events");
    const { queryClient } = await import("@/lib/query-client");
    registerModuleListeners(queryClient);
    render(<RouterProvider router={router} />);

    // The first page module loads before anything shows: slow on a busy machine.
    await waitFor(() => expect(document.documentElement.hasAttribute("compact")).toBe(true));
    await screen.findByText("loud error");
    expect(screen.queryByText("quiet warning")).toBeNull();
    await screen.findByText("Imported 2 templates");

    await act(async () =>
      server.emit("log", { time: "t", level: "Warn", target: "x", message: "asked-for warning", gui_toast: true, id: "r-3" }),
    );
    await screen.findByText("asked-for warning");

    const entry = { name: "a", last_modified: 0, created_at: 0, favorite: false, is_exists: true, unity_revision: null };
    queryClient.setQueryData(
      ["environmentProjects"],
      [{ ...entry, path: "/a", unity: "2019.4.31f1", project_type: "Avatars", is_valid: null }],
    );
    await act(async () =>
      server.emit("projects-updated", { path: "/a", is_valid: false, unity: "x", project_type: "y", unity_revision: null }),
    );
    expect(queryClient.getQueryData(["environmentProjects"])).toEqual([
      { ...entry, path: "/a", unity: "2019.4.31f1", project_type: "Avatars", is_valid: false },
    ]);

    await act(async () => server.emit("deep-link-add-repository", null));
    await waitFor(() => expect(router.state.location.pathname).toBe("/packages/repositories"));
    const before = router.history.length;
    await act(async () => server.emit("deep-link-add-repository", null));
    expect(router.history.length).toBe(before);

    await act(async () => server.emit("templates-imported", { imported: 1, duplicates: [] }));
    await screen.findByText("Imported 1 template");
  });
});
