import { beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { PackageTable } from "@/components/package-table/PackageTable";
import { setRepositoryShown } from "@/components/package-table/repository-visibility";
import { PageContext } from "@/components/page-context";
import type { UiBasePackageInfo, UiPackage, UiProjectDetails, UiRepositoriesInfo } from "@/lib/bindings-types";
import { DialogRoot } from "@/lib/dialog";
import type { ChangeRequest } from "@/lib/package-changes";
import { buildPackageRows } from "@/lib/package-rows";
import { rowOffsets, rowWindow } from "@/lib/virtual-rows";
import { queryClient } from "@/lib/query-client";
import { CommandFailure, FakeServer } from "./fake-server";

function info(name: string, version: string, o: Partial<UiBasePackageInfo> = {}): UiBasePackageInfo {
  const [core, pre = ""] = version.split("-");
  const [major, minor, patch] = core.split(".").map(Number);
  return {
    name,
    display_name: o.display_name ?? name,
    description: null,
    keywords: o.keywords ?? [],
    version: { major, minor, patch, pre, build: "" },
    unity: o.unity ?? null,
    changelog_url: null,
    documentation_url: null,
    vpm_dependencies: [],
    legacy_packages: [],
    is_yanked: false,
  };
}
const official = (p: UiBasePackageInfo, repo = "com.ziruro.repos.official"): UiPackage => ({
  ...p,
  source: { Remote: { id: repo, display_name: repo === "hidden.repo" ? "Hidden Repo" : "Official" } },
});

const repositoriesInfo: UiRepositoriesInfo = {
  user_repositories: [{ index: 0, id: "hidden.repo", url: "https://example.com/r.json", display_name: "Hidden Repo" }],
  hidden_user_repositories: ["hidden.repo"],
  hide_local_user_packages: false,
  show_prerelease_packages: false,
  unreachable_repositories: [],
};

const details: UiProjectDetails = {
  unity: [2022, 3],
  unity_str: "2022.3.22f1",
  unity_revision: null,
  installed_packages: [["installed.current", info("installed.current", "1.0.0")]],
  should_resolve: false,
};

const packages: UiPackage[] = [
  official(info("installed.current", "1.0.0")),
  official(info("pkg.two", "1.0.0", { keywords: ["sdk tools"] })),
  official(info("pkg.three", "1.0.0")),
  official(info("pkg.unfit", "1.0.0", { unity: [2030, 1] })),
  official(info("pkg.five", "1.0.0")),
  official(info("pkg.six", "1.0.0")),
  official(info("only.hidden", "1.0.0", { display_name: "SDK Hidden" }), "hidden.repo"),
];

let server: FakeServer;
let requests: ChangeRequest[];

function renderTable(isLoading = false, list = packages) {
  const rows = buildPackageRows(list, details, repositoriesInfo.hidden_user_repositories, false, repositoriesInfo.user_repositories, false);
  return render(
    <QueryClientProvider client={queryClient}>
      <PageContext.Provider value={{ isLoading }}>
        <PackageTable
          packageRowsData={rows}
          repositoriesInfo={repositoriesInfo}
          onRefresh={() => {}}
          requestChange={(r) => requests.push(r)}
        />
      </PageContext.Provider>
      <DialogRoot />
    </QueryClientProvider>,
  );
}

// A row's checkbox is named after the package: "Display Name (id)", or the id alone.
const idOf = (checkbox: HTMLElement) =>
  /\(([^()]*)\)$/.exec(checkbox.getAttribute("aria-label")!)?.[1] ?? checkbox.getAttribute("aria-label")!;
const box = (id: string) => screen.getAllByRole("checkbox").find((c) => idOf(c) === id)!;
const ticked = () =>
  screen
    .getAllByRole("checkbox")
    .filter((c) => c.getAttribute("data-state") === "checked")
    .map(idOf);

beforeEach(() => {
  server = new FakeServer();
  server.connect();
  requests = [];
  queryClient.clear();
});

describe("package table", () => {
  it("lets only rows that share an action join, and offers the shared actions", () => {
    renderTable();
    expect(box("pkg.unfit")).toHaveProperty("disabled", true);
    expect(box("installed.current")).toHaveProperty("disabled", false);
    fireEvent.click(box("installed.current"));
    expect(box("pkg.two")).toHaveProperty("disabled", true);
    const bar = screen.getByTestId("bulk-bar");
    expect(
      within(bar)
        .getAllByRole("button")
        .map((b) => b.textContent),
    ).toEqual(["Reinstall Selected", "Uninstall Selected", "Clear Selection (1 package selected)"]);
    fireEvent.click(within(bar).getByText("Uninstall Selected"));
    expect(requests).toEqual([{ type: "bulkRemoved", packageIds: ["installed.current"] }]);
  });

  it("ticks a shift range without the rows that cannot join, and unticks it again", () => {
    renderTable();
    fireEvent.click(box("pkg.two"));
    fireEvent.click(box("pkg.six"), { shiftKey: true });
    expect(ticked()).toEqual(["pkg.two", "pkg.three", "pkg.five", "pkg.six"]);
    fireEvent.click(within(screen.getByTestId("bulk-bar")).getByText("Install Selected (Latest)"));
    expect(requests[0]).toMatchObject({ type: "bulkInstalled", hasUnityIncompatibleLatest: false });
    expect((requests[0] as { packages: UiPackage[] }).packages.map((p) => p.name)).toEqual(["pkg.two", "pkg.three", "pkg.five", "pkg.six"]);
    fireEvent.click(box("pkg.three"), { shiftKey: true });
    expect(ticked()).toEqual(["pkg.two"]);
  });

  it("searches names, ids and keywords, keeping hidden rows' ticks and counting hidden matches", () => {
    renderTable();
    fireEvent.click(box("pkg.three"));
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "SDK" } });
    const drawn = (id: string) => document.querySelector(`[data-package-id="${id}"]`) !== null;
    expect(drawn("pkg.two")).toBe(true);
    expect(drawn("pkg.three")).toBe(false);
    const bar = () => screen.getByTestId("bulk-bar").textContent;
    expect(bar()).toContain("(1 package selected)");
    expect(screen.getByTestId("hidden-group").textContent).toBe("Hidden Packages (1)");
    // A shift-click after the search changed acts as a plain click.
    fireEvent.click(box("pkg.two"), { shiftKey: true });
    expect(bar()).toContain("(2 packages selected)");
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "nothing" } });
    expect(screen.getByTestId("hidden-group").textContent).toBe("Hidden Packages (0)");
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "" } });
    expect(ticked()).toEqual(["pkg.two", "pkg.three"]);
  });

  it("opens the hidden group to show packages of hidden repositories", () => {
    renderTable();
    expect(document.querySelector('[data-package-id="only.hidden"]')).toBeNull();
    fireEvent.click(screen.getByTestId("hidden-group"));
    expect(document.querySelector('[data-package-id="only.hidden"]')).not.toBeNull();
    expect(box("only.hidden")).toHaveProperty("disabled", true);
  });

  it("disables every change control while the page is busy", () => {
    renderTable(true);
    expect(box("pkg.two")).toHaveProperty("disabled", true);
    for (const button of screen.getAllByRole("button", { name: "Remove Package" })) expect(button).toHaveProperty("disabled", true);
    for (const button of screen.getAllByRole("button", { name: "Add Package" })) expect(button).toHaveProperty("disabled", true);
  });

  it("sends a removal and an install from the row buttons", () => {
    renderTable();
    fireEvent.click(screen.getByRole("button", { name: "Remove Package" }));
    const add = within(document.querySelector('[data-package-id="pkg.two"]') as HTMLElement).getByRole("button", { name: "Add Package" });
    fireEvent.click(add);
    expect(requests[0]).toEqual({ type: "remove", packageId: "installed.current", displayName: "installed.current" });
    expect(requests[1]).toMatchObject({ type: "install", pkg: { name: "pkg.two" }, hasUnityIncompatibleLatest: false });
  });
});

describe("long tables", () => {
  const many = Array.from({ length: 3000 }, (_, i) => official(info(`pkg.n${String(i).padStart(4, "0")}`, "1.0.0")));
  const drawnIds = () => [...document.querySelectorAll("tr[data-package-id]")].map((r) => r.getAttribute("data-package-id"));

  it("draws only the rows in view, follows the scrolling, and ranges over rows not drawn", () => {
    renderTable(false, many);
    // The installed row and the collection's rows; jsdom measures nothing, so rows count as 48 pixels.
    expect(screen.getByRole("table").getAttribute("aria-rowcount")).toBe("3002");
    expect(drawnIds().length).toBeLessThan(100);
    expect(drawnIds()[0]).toBe("installed.current");
    fireEvent.click(box("pkg.n0005"));

    const viewport = document.querySelector(".brumo-scrollable-card [data-radix-scroll-area-viewport]") as HTMLElement;
    Object.defineProperty(viewport, "scrollTop", { value: 48 * 2000, configurable: true });
    fireEvent.scroll(viewport);
    expect(drawnIds()).toContain("pkg.n2000");
    expect(drawnIds()).not.toContain("pkg.n0005");
    const row = document.querySelector('tr[data-package-id="pkg.n2000"]')!;
    expect(row.getAttribute("aria-rowindex")).toBe("2003");

    fireEvent.click(box("pkg.n2000"), { shiftKey: true });
    expect(screen.getByTestId("bulk-bar").textContent).toContain("(1996 packages selected)");
  });

  it("hands a drawn row to another package without the focus of the one that left", () => {
    renderTable(false, many);
    const row = () => document.querySelector('tr[data-package-id="pkg.n0003"]')!;
    const element = row();
    within(element as HTMLElement)
      .getByRole("button", { name: "Add Package" })
      .focus();
    expect(element.contains(document.activeElement)).toBe(true);
    const viewport = document.querySelector(".brumo-scrollable-card [data-radix-scroll-area-viewport]") as HTMLElement;
    Object.defineProperty(viewport, "scrollTop", { value: 48 * 1000, configurable: true });
    fireEvent.scroll(viewport);
    // The same element now shows a package far down, and nothing in it has the focus.
    expect(row()).toBeNull();
    expect(element.isConnected && element.getAttribute("data-package-id")).not.toBe("pkg.n0003");
    expect(element.contains(document.activeElement)).toBe(false);
  });

  it("draws the first rows again when a search that the browser scrolled back to the top is cleared", () => {
    renderTable(false, many);
    const viewport = document.querySelector(".brumo-scrollable-card [data-radix-scroll-area-viewport]") as HTMLElement;
    Object.defineProperty(viewport, "scrollTop", { value: 48 * 2000, configurable: true });
    fireEvent.scroll(viewport);
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "N2999" } });
    // One row does not reach that far down: the browser scrolls to the top, which leaves the one row drawn as it is.
    Object.defineProperty(viewport, "scrollTop", { value: 0, configurable: true });
    fireEvent.scroll(viewport);
    expect(drawnIds()).toEqual(["pkg.n2999"]);
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "" } });
    expect(drawnIds().slice(0, 2)).toEqual(["installed.current", "pkg.n0000"]);
  });

  it("lines every row up under the header's columns: a package's, the hidden group's and the spacers", () => {
    renderTable(false, [...many, ...packages]);
    const viewport = document.querySelector(".brumo-scrollable-card [data-radix-scroll-area-viewport]") as HTMLElement;
    Object.defineProperty(viewport, "scrollTop", { value: 48 * 3000, configurable: true });
    fireEvent.scroll(viewport);
    fireEvent.click(screen.getByTestId("hidden-group"));
    const table = screen.getByRole("table");
    const columns = table.querySelectorAll("colgroup col").length;
    const rows = [...table.querySelectorAll("tr")];
    expect(rows.filter((r) => r.getAttribute("aria-hidden") === "true")).toHaveLength(2);
    expect(rows.some((r) => r.getAttribute("data-package-id") === "only.hidden")).toBe(true);
    const spans = rows.map((r) => [...r.cells].reduce((sum, cell) => sum + cell.colSpan, 0));
    expect(spans).toEqual(rows.map(() => columns));
  });

  it("finds rows far down the table at once while typing", () => {
    renderTable(false, many);
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "N2999" } });
    expect(drawnIds()).toEqual(["pkg.n2999"]);
    expect(screen.getByRole("table").getAttribute("aria-rowcount")).toBe("2");
  });
});

describe("row window", () => {
  const even = (n: number) => rowOffsets(n, () => undefined, 10);
  it.each([
    ["an empty table", even(0), 0, 50, 2, { start: 0, end: 0, before: 0, after: 0 }],
    ["the top", even(100), 0, 50, 2, { start: 0, end: 8, before: 0, after: 920 }],
    ["the middle, starting on an even row", even(100), 205, 50, 3, { start: 16, end: 29, before: 160, after: 710 }],
    ["above the first row", even(100), -30, 50, 0, { start: 0, end: 3, before: 0, after: 970 }],
    ["beyond the end", even(100), 5000, 50, 3, { start: 96, end: 100, before: 960, after: 0 }],
    ["measured heights", rowOffsets(3, (i) => (i === 1 ? 30 : undefined), 10), 15, 1, 0, { start: 0, end: 2, before: 0, after: 10 }],
  ])("%s", (_, offsets, top, height, overscan, expected) => {
    expect(rowWindow(offsets, top, height, overscan)).toEqual(expected);
  });
});

describe("repository filter", () => {
  it("hides a repository in the cache at once and keeps it when the program agrees", async () => {
    server.on("environment_hide_repository", () => null);
    queryClient.setQueryData(["environmentRepositoriesInfo"], repositoriesInfo);
    await expect(setRepositoryShown("com.ziruro.repos.official", false)).resolves.toBe(true);
    expect(queryClient.getQueryData<UiRepositoriesInfo>(["environmentRepositoriesInfo"])?.hidden_user_repositories).toEqual([
      "hidden.repo",
      "com.ziruro.repos.official",
    ]);
    expect(server.messages("invoke")[0]).toMatchObject({
      command: "environment_hide_repository",
      args: { repository: "com.ziruro.repos.official" },
    });
  });

  it("puts the old settings back when the program refuses, without a toast", async () => {
    server.on("environment_show_repository", () => new CommandFailure({ type: "Unrecoverable", message: "no" }));
    queryClient.setQueryData(["environmentRepositoriesInfo"], repositoriesInfo);
    const reported: unknown[] = [];
    // Put back afterwards as it was: jsdom's own, or none.
    // eslint-disable-next-line @typescript-eslint/unbound-method
    const original = window.reportError;
    window.reportError = (e) => reported.push(e);
    try {
      await act(async () => {
        await expect(setRepositoryShown("hidden.repo", true)).resolves.toBe(false);
      });
    } finally {
      window.reportError = original;
    }
    expect(queryClient.getQueryData<UiRepositoriesInfo>(["environmentRepositoriesInfo"])?.hidden_user_repositories).toEqual([
      "hidden.repo",
    ]);
    expect(reported).toEqual([{ type: "Unrecoverable", message: "no" }]);
    expect(queryClient.getQueryState(["environmentRepositoriesInfo"])?.isInvalidated).toBe(true);
  });
});
