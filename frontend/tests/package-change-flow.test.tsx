import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { DialogRoot } from "@/lib/dialog";
import { applyChangeRequest, POST_PACKAGE_CHANGES } from "@/components/package-change-flow";
import type { UiBasePackageInfo, UiPackage, UiPendingProjectChanges, UiProjectDetails } from "@/lib/bindings-types";
import { queryClient } from "@/lib/query-client";
import { AppToastContainer } from "@/lib/toast";
import { projectDetailsKey } from "@/lib/project-list-queries";
import { CommandFailure, FakeServer } from "./fake-server";

const PROJECT = "/projects/p";

function info(name: string, version: string, changelog: string | null = null): UiBasePackageInfo {
  const [major, minor, patch] = version.split(".").map(Number);
  return {
    name,
    display_name: `${name} shown`,
    description: null,
    keywords: [],
    version: { major, minor, patch, pre: "", build: "" },
    unity: null,
    changelog_url: changelog,
    documentation_url: null,
    vpm_dependencies: [],
    legacy_packages: [],
    is_yanked: false,
  };
}
const remote = (p: UiBasePackageInfo): UiPackage => ({ ...p, source: { Remote: { id: "r", display_name: "R" } } });

function pending(
  changes: UiPendingProjectChanges["package_changes"],
  conflicts: UiPendingProjectChanges["conflicts"] = [],
): UiPendingProjectChanges {
  return { changes_version: 42, package_changes: changes, remove_legacy_files: [], remove_legacy_folders: [], conflicts };
}

let server: FakeServer;
let postEvents: number;
const onPost = () => (postEvents += 1);

beforeEach(() => {
  server = new FakeServer();
  server.connect();
  postEvents = 0;
  document.addEventListener(POST_PACKAGE_CHANGES, onPost);
  queryClient.clear();
  const details: UiProjectDetails = {
    unity: [2022, 3],
    unity_str: "2022.3.22f1",
    unity_revision: null,
    installed_packages: [["com.a", info("com.a", "1.0.0")]],
    should_resolve: false,
  };
  queryClient.setQueryData(projectDetailsKey(PROJECT), details);
  render(
    <>
      <DialogRoot />
      <AppToastContainer />
    </>,
  );
});

afterEach(() => {
  document.removeEventListener(POST_PACKAGE_CHANGES, onPost);
  vi.useRealTimers();
});

const applyButton = () => screen.getByRole("button", { name: "Apply" });

describe("package change flow", () => {
  it("installs after confirmation, applying the version shown, and reports success", async () => {
    server
      .on("project_install_packages", () => pending([["com.a", { InstallNew: info("com.a", "2.0.0", "https://example.com/log") }]]))
      .on("project_apply_pending_changes", () => null);
    const flow = applyChangeRequest(PROJECT, { type: "install", pkg: remote(info("com.a", "2.0.0")), hasUnityIncompatibleLatest: true });
    await screen.findByText("May affect compatibility");
    expect(screen.getByText(/There are changes that may affect compatibility/)).toBeTruthy();
    expect(screen.getByRole("button", { name: "See Changelog" })).toBeTruthy();
    expect(applyButton()).toHaveProperty("disabled", true);
    await waitFor(() => expect(applyButton()).toHaveProperty("disabled", false));
    await act(async () => fireEvent.click(applyButton()));
    await flow;
    expect(server.messages("invoke").map((m) => [m.command, m.args])).toEqual([
      ["project_install_packages", { projectPath: PROJECT, installs: [["com.a", "2.0.0"]] }],
      ["project_apply_pending_changes", { projectPath: PROJECT, changesVersion: 42 }],
    ]);
    await screen.findByText("com.a shown version 2.0.0 was installed successfully.");
    await screen.findByText("The package has a newer version that is incompatible with the Unity version.");
    expect(postEvents).toBe(1);
    expect(queryClient.getQueryState(projectDetailsKey(PROJECT))?.isInvalidated).toBe(true);
  });

  it("applies at once when nothing may break, even with no change at all", async () => {
    server.on("project_resolve", () => pending([])).on("project_apply_pending_changes", () => null);
    const flow = applyChangeRequest(PROJECT, { type: "resolve" });
    await waitFor(() => expect(applyButton()).toHaveProperty("disabled", false));
    await act(async () => fireEvent.click(applyButton()));
    await flow;
    expect(server.messages("invoke").map((m) => m.command)).toEqual(["project_resolve", "project_apply_pending_changes"]);
    await screen.findByText("Resolved dependencies.");
  });

  it("applies nothing when cancelled, and still resets the page", async () => {
    server.on("project_remove_packages", () => pending([["com.a", { Remove: "Requested" }]]));
    const flow = applyChangeRequest(PROJECT, { type: "remove", packageId: "com.a", displayName: "A" });
    await screen.findByText("com.a shown", { exact: false });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Cancel" })));
    await flow;
    expect(server.messages("invoke").map((m) => m.command)).toEqual(["project_remove_packages"]);
    expect(postEvents).toBe(1);
  });

  it("names each side of a version conflict, the project itself by the name its page shows", async () => {
    server.on("project_install_packages", () =>
      pending(
        [["com.lil", { InstallNew: { ...info("com.lil", "2.0.0"), display_name: "lilToon" } }]],
        [
          ["com.lil", { packages: [""], unity_conflict: false, unlocked_names: [] }],
          ["com.a", { packages: ["com.lil", ""], unity_conflict: false, unlocked_names: [] }],
        ],
      ),
    );
    const flow = applyChangeRequest(PROJECT, { type: "install", pkg: remote(info("com.lil", "2.0.0")), hasUnityIncompatibleLatest: false });
    await screen.findByText("There are version conflicts.");
    const lines = screen.getAllByText((_, element) => element?.tagName === "P" && / conflicts with /.test(element.textContent ?? ""));
    expect(lines.map((line) => line.textContent)).toEqual(["lilToon conflicts with p.", "com.a shown conflicts with lilToon, p."]);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Cancel" })));
    await flow;
  });

  it("lists missing dependencies instead of failing", async () => {
    server.on(
      "project_reinstall_packages",
      () =>
        new CommandFailure({
          type: "Handleable",
          message: "missing",
          body: {
            type: "MissingDependencies",
            dependencies: [
              ["com.gone", ">=1.0.0"],
              ["com.old", "^2.0.0"],
            ],
            reasons: [
              null,
              {
                id: "projects:manage:dialog:missing reason:other unity",
                args: { sources: "Listing", versions: "2.1.0, 2.0.0", unity: "2019", projectUnity: "2022.3.22f1" },
              },
            ],
          },
        }),
    );
    const flow = applyChangeRequest(PROJECT, { type: "bulkReinstalled", packageIds: ["com.a"] });
    await screen.findByText("Some packages are not found");
    const items = screen.getAllByRole("listitem").map((item) => item.textContent);
    // The Part's line for each package, and why beneath it where the program could tell.
    expect(items).toEqual([
      "com.gone version >=1.0.0",
      "com.old version ^2.0.0Offered by Listing for Unity 2019, not for Unity 2022.3.22f1: 2.1.0, 2.0.0",
    ]);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Close" })));
    await flow;
    expect(postEvents).toBe(1);
  });

  it("shows each package's bytes while the changes apply, and a cancel leaves with a note instead of success", async () => {
    let answer: (value: unknown) => void = () => {};
    server
      .on("project_install_packages", () =>
        pending([
          ["com.a", { InstallNew: info("com.a", "2.0.0") }],
          ["com.b", { InstallNew: info("com.b", "1.0.0") }],
        ]),
      )
      .on("project_apply_pending_changes", () => new Promise((resolve) => (answer = resolve)));
    const report = (running: boolean, path = PROJECT) =>
      server.emit("package-install-progress", {
        project_path: path,
        running,
        packages: [
          { name: "com.a", display_name: "A shown", version: "2.0.0", step: "Downloading", received: 12_300_000, total: 57_000_000 },
          { name: "com.b", display_name: null, version: "1.0.0", step: "Done", received: 3_000_000, total: 3_000_000 },
        ],
      });
    const flow = applyChangeRequest(PROJECT, { type: "bulkInstalled", packages: [], hasUnityIncompatibleLatest: false });
    await waitFor(() => expect(applyButton()).toHaveProperty("disabled", false));
    await act(async () => fireEvent.click(applyButton()));
    // The confirmation gives way to the progress.
    await waitFor(() => expect(screen.queryByRole("button", { name: "Apply" })).toBeNull());
    const cancel = screen.getByRole("button", { name: "Cancel" });
    // Nothing heard of the work yet: a cancel could not reach it.
    expect(cancel).toHaveProperty("disabled", true);
    expect(screen.queryByText("Downloading and installing the packages...")).toBeNull();
    // Another project's report is not this one's.
    await act(async () => report(true, "/projects/other"));
    expect(screen.queryByText("15.3 MB of 60.0 MB")).toBeNull();
    await act(async () => report(true));
    expect(screen.getByText("Downloading and installing the packages...")).toBeTruthy();
    // The whole, then each package.
    expect(screen.getByText("15.3 MB of 60.0 MB")).toBeTruthy();
    expect(screen.getByText("12.3 MB of 57.0 MB")).toBeTruthy();
    expect(screen.getByText("Packages installed: 1 / 2")).toBeTruthy();
    expect(screen.getByRole("list", { name: "Packages" }).textContent).toContain("A shown 2.0.0");
    expect(screen.getByText("Installed")).toBeTruthy();
    await act(async () => fireEvent.click(cancel));
    expect(server.emitted).toEqual([{ event: "package-install-cancel", payload: { project_path: PROJECT } }]);
    expect(screen.getByRole("button", { name: "Cancelling..." })).toHaveProperty("disabled", true);
    answer(new CommandFailure({ type: "Unrecoverable", message: "operation cancelled" }));
    await flow;
    await screen.findByText("Cancelled. The project was left as it was.");
    expect(screen.queryByText("Selected packages were installed successfully.")).toBeNull();
    expect(postEvents).toBe(1);
  });

  it("ends with the error of a failing request, after resetting the page", async () => {
    server.on("project_resolve", () => new CommandFailure({ type: "Unrecoverable", message: "broken" }));
    await expect(applyChangeRequest(PROJECT, { type: "reinstallAll" })).rejects.toEqual({ type: "Unrecoverable", message: "broken" });
    expect(postEvents).toBe(1);
  });
});
