import { beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import {
  addRepositoryFlow,
  canAddRepository,
  forgetRetryInput,
  headerProblems,
  requestOf,
  type HeaderRow,
} from "@/components/repository-dialogs/add-repository";
import { importRepositoriesFlow, importSelection } from "@/components/repository-dialogs/import-repositories";
import type { DownloadRepositoryResult, ImportDownloadResult, UiBasePackageInfo, UiRepositoriesInfo } from "@/lib/bindings-types";
import { queryClient } from "@/lib/query-client";
import { assignListIds, edgeScrollStep, mapForOrder, moveListId, reorderRequest, rowKeys } from "@/lib/repository-rows";
import { Page as RepositoriesPage } from "@/pages/repositories";
import { CommandFailure, FakeServer, settle } from "./fake-server";
import { InRouter, renderRoot } from "./render";

const row = (name: string, value = ""): HeaderRow => ({ name, value });

describe("request headers", () => {
  it.each<[string, HeaderRow[], { invalidNames?: boolean; invalidValues?: boolean; duplicated?: boolean }]>([
    ["no rows taking part", [row(""), row("  ", " ")], {}],
    ["a name with an empty value", [row("X-Token")], {}],
    ["every token character", [row("!#$%&'*+-.^_`|~Az09", "v")], {}],
    ["a value without a name", [row("", "secret")], { invalidNames: true }],
    ["a blank inside a name", [row("X Token", "v")], { invalidNames: true }],
    ["a colon in a name", [row("X:Token", "v")], { invalidNames: true }],
    ["a non-ASCII name", [row("X-Tökén", "v")], { invalidNames: true }],
    ["tab and non-ASCII in a value", [row("A", "a\tb é 日本")], {}],
    ["a line break in a value", [row("A", "a\nb")], { invalidValues: true }],
    ["DEL in a value", [row("A", "a\u007fb")], { invalidValues: true }],
    ["names equal after trimming", [row("A", "1"), row(" A ", "2")], { duplicated: true }],
    ["names differing in letter case", [row("A", "1"), row("a", "2")], {}],
    ["all three at once", [row("bad name", "\u0001"), row("bad name")], { invalidNames: true, invalidValues: true, duplicated: true }],
  ])("%s", (_, rows, expected) => {
    expect(headerProblems(rows)).toEqual({ invalidNames: false, invalidValues: false, duplicated: false, ...expected });
  });

  it("needs a URL, and sends the URL as typed with the named headers trimmed", () => {
    expect(canAddRepository({ url: "   ", headers: [row("")] })).toBe(false);
    expect(canAddRepository({ url: " https://r.example/ ", headers: [row("", "")] })).toBe(true);
    expect(canAddRepository({ url: "https://r.example/", headers: [row("A", "a\nb")] })).toBe(false);
    expect(requestOf({ url: " https://r.example/ ", headers: [row(" A ", " 1 "), row("", ""), row("B")] })).toEqual({
      url: " https://r.example/ ",
      headers: { A: "1", B: "" },
    });
  });
});

describe("rows of user repositories", () => {
  const repo = (index: number, id: string, url: string | null = `https://${id}/`) => ({ index, id, url, display_name: id });

  it("numbers repeated keys and treats a missing URL as empty", () => {
    expect(rowKeys([repo(0, "a"), repo(1, "a"), repo(2, "b", null), repo(3, "a")])).toEqual([
      "a https://a/",
      "a https://a/ 1",
      "b ",
      "a https://a/ 2",
    ]);
  });

  it("keeps list ids across a refresh and a reorder, and forgets rows that left", () => {
    let n = 0;
    const newId = () => `id${n++}`;
    const first = assignListIds(new Map(), [repo(0, "a"), repo(1, "a"), repo(2, "b")], newId);
    expect(first.rows.map((r) => r.listId)).toEqual(["id0", "id1", "id2"]);

    // The user moves "b" to the front; the program renumbers the entries.
    const order = moveListId(
      first.rows.map((r) => r.listId),
      "id2",
      "id0",
    );
    expect(order).toEqual(["id2", "id0", "id1"]);
    const byListId = new Map(first.rows.map((r) => [r.listId, r]));
    expect(reorderRequest([...order, "gone"], byListId)).toEqual([
      { index: 2, id: "b" },
      { index: 0, id: "a" },
      { index: 1, id: "a" },
    ]);
    const map = mapForOrder(order.map((id) => byListId.get(id)!));
    const refreshed = assignListIds(map, [repo(0, "b"), repo(1, "a"), repo(2, "a")], newId);
    expect(refreshed.rows.map((r) => r.listId)).toEqual(["id2", "id0", "id1"]);

    const removed = assignListIds(refreshed.map, [repo(0, "a")], newId);
    expect(removed.rows.map((r) => r.listId)).toEqual(["id0"]);
    expect([...removed.map.keys()]).toEqual(["a https://a/"]);
  });

  it.each([
    [100, 0],
    [0, -15],
    [40, -7.5],
    [79, -15 / 80],
    [80, 0],
    [500, 0],
    [999, 15 * (1 - 1 / 80)],
    [960, 7.5],
  ])("scrolls by the pointer at %d in a viewport from 0 to 1000: %d", (y, step) => {
    expect(edgeScrollStep(y, 0, 1000)).toBeCloseTo(step);
  });
});

// --- flows against the in-memory program --------------------------------------

let server: FakeServer;
beforeEach(() => {
  server = new FakeServer();
  server.connect();
  queryClient.clear();
  forgetRetryInput();
});

function pkg(name: string, display_name: string | null): UiBasePackageInfo {
  return {
    name,
    display_name,
    description: null,
    keywords: [],
    version: { major: 1, minor: 0, patch: 0, pre: "", build: "" },
    unity: null,
    changelog_url: null,
    documentation_url: null,
    vpm_dependencies: [],
    legacy_packages: [],
    is_yanked: false,
  };
}

const success = (url: string): DownloadRepositoryResult => ({
  type: "Success",
  value: {
    display_name: "Example Repo",
    id: "com.example",
    url,
    packages: [pkg("com.example.a", "Package A"), pkg("com.example.b", null)],
  },
});

const urlField = () => screen.getByRole<HTMLInputElement>("textbox", { name: "URL" });
const click = async (name: string) => act(async () => fireEvent.click(screen.getByRole("button", { name })));

async function typeRequest(url: string, headers: [string, string][]) {
  await screen.findByText("Enter information about the repository.");
  fireEvent.change(urlField(), { target: { value: url } });
  fireEvent.click(screen.getByRole("button", { name: "Headers" }));
  for (let i = 0; i < headers.length; i++) {
    if (i > 0) fireEvent.click(screen.getAllByRole("button", { name: "Add Row" })[i - 1]);
    fireEvent.change(screen.getAllByRole("textbox", { name: "Header Name" })[i], { target: { value: headers[i][0] } });
    fireEvent.change(screen.getAllByRole("textbox", { name: "Header Value" })[i], { target: { value: headers[i][1] } });
  }
}

describe("adding one repository", () => {
  it("shows the URL typed, marks the document's own claim, and adds what was typed", async () => {
    server
      .on("environment_download_repository", () => success("https://elsewhere.example/index.json"))
      .on("environment_add_repository", () => "Success")
      .on("environment_repositories_info", () => ({ user_repositories: [], hidden_user_repositories: [] }));
    renderRoot();
    const flow = addRepositoryFlow();
    await typeRequest(" https://typed.example/vpm.json", [["X-Token", " secret "]]);
    await click("Add Repository");

    await screen.findByText("Example Repo");
    expect(screen.getByTestId("typed-url").textContent).toBe("URL:  https://typed.example/vpm.json");
    expect(screen.getByTestId("claimed-url").textContent).toContain("https://elsewhere.example/index.json");
    expect(screen.getByText("X-Token: secret")).toBeTruthy();
    expect(screen.getByText("Package A")).toBeTruthy();
    expect(screen.getByText("com.example.b")).toBeTruthy();
    await click("Add Repository");
    await flow;

    const sent = server.messages("invoke").filter((m) => m.command !== "environment_repositories_info");
    expect(sent.map((m) => [m.command, m.args])).toEqual([
      ["environment_download_repository", { url: " https://typed.example/vpm.json", headers: { "X-Token": "secret" } }],
      ["environment_add_repository", { url: " https://typed.example/vpm.json", headers: { "X-Token": "secret" } }],
    ]);
    await screen.findByText("The repository was added successfully.");
  });

  it("marks nothing when the document names the URL typed", async () => {
    server.on("environment_download_repository", () => success("https://same.example/"));
    renderRoot();
    const flow = addRepositoryFlow({ url: "https://same.example/", headers: {} });
    await screen.findByText("Example Repo");
    expect(screen.queryByTestId("claimed-url")).toBeNull();
    expect(screen.queryByText("Headers")).toBeNull();
    await click("Cancel");
    await flow;
    expect(server.messages("invoke").map((m) => m.command)).toEqual(["environment_download_repository"]);
  });

  it.each<[string, DownloadRepositoryResult | CommandFailure, string | null]>([
    ["a bad URL", { type: "BadUrl" }, "The URL is invalid."],
    ["a failed download", { type: "DownloadError", message: "404 Not Found" }, "Failed to download the repository: 404 Not Found"],
    ["a failing command", new CommandFailure({ type: "Unrecoverable", message: "io" }), null],
  ])("after %s, ends with the dialog closed and nothing added", async (_, answer, toast) => {
    server.on("environment_download_repository", () => answer);
    renderRoot();
    const flow = addRepositoryFlow();
    await typeRequest("not a url", [["Authorization", "Bearer long-token"]]);
    await click("Add Repository");
    await flow;

    if (toast) await screen.findByText(toast);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(screen.queryByText("Enter information about the repository.")).toBeNull();
    expect(server.messages("invoke").map((m) => [m.command, m.args])).toEqual([
      ["environment_download_repository", { url: "not a url", headers: { Authorization: "Bearer long-token" } }],
    ]);
  });

  it.each([
    ["com.ziruro.repos.official", "URLDuplicated", "The repository URL is same as repository named Official."],
    ["com.ziruro.repos.curated", "IDDuplicated", "The repository ID is same as repository named Curated."],
    ["My Repo", "IDDuplicated", "The repository ID is same as repository named My Repo."],
  ])("names the repository %s already present", async (name, reason, text) => {
    server.on("environment_download_repository", () => ({ type: "Duplicated", reason, duplicated_name: name }));
    renderRoot();
    const flow = addRepositoryFlow({ url: "https://dup.example/", headers: {} });
    await screen.findByText("This repository was already added.");
    expect(screen.getByText((_, e) => e?.tagName === "P" && e.textContent === text)).toBeTruthy();
    await click("OK");
    await flow;
  });

  it("closes at once on cancel and never adds what arrives afterwards", async () => {
    let answer!: (value: unknown) => void;
    server.on("environment_download_repository", () => new Promise((resolve) => (answer = resolve)));
    renderRoot();
    const flow = addRepositoryFlow({ url: "https://slow.example/", headers: {} });
    await screen.findByText("Downloading the repository...");
    await click("Cancel");
    await flow;
    answer(success("https://slow.example/"));
    await settle();
    await settle();
    expect(server.messages("invoke").map((m) => m.command)).toEqual(["environment_download_repository"]);
    expect(screen.queryByText("Example Repo")).toBeNull();
  });

  it("still reports a failure that arrives after a cancel", async () => {
    let answer!: (value: unknown) => void;
    server.on("environment_download_repository", () => new Promise((resolve) => (answer = resolve)));
    renderRoot();
    const flow = addRepositoryFlow({ url: "https://slow.example/", headers: {} });
    await screen.findByText("Downloading the repository...");
    await click("Cancel");
    await flow;
    answer({ type: "BadUrl" });
    await screen.findByText("The URL is invalid.");
  });
});

describe("trying a repository again", () => {
  const headerFields = () =>
    screen.getAllByRole("textbox", { name: /^Header (Name|Value)$/ }).map((field) => (field as HTMLInputElement).value);
  const entryShown = () => screen.findByText("Enter information about the repository.");

  it.each<[string, () => unknown, string | null, "cancel" | "wait"]>([
    [
      "a server that asks for a header",
      () => ({ type: "DownloadError", message: "401 Unauthorized" }),
      "Failed to download the repository: 401 Unauthorized",
      "wait",
    ],
    ["a URL that is none", () => ({ type: "BadUrl" }), "The URL is invalid.", "wait"],
    ["a failing command", () => new CommandFailure({ type: "Unrecoverable", message: "io" }), null, "wait"],
    ["a download cancelled", () => new Promise(() => {}), null, "cancel"],
  ])("after %s, starts the next entry step from what was typed", async (_case, answer, toast, then) => {
    server.on("environment_download_repository", answer);
    renderRoot();
    const first = addRepositoryFlow();
    await typeRequest("https://private.example/vpm.json", [["X-Token", "wrong"]]);
    await click("Add Repository");
    if (then === "cancel") {
      await screen.findByText("Downloading the repository...");
      await click("Cancel");
    }
    await first;
    if (toast) await screen.findByText(toast);

    const second = addRepositoryFlow();
    await entryShown();
    expect(urlField().value).toBe("https://private.example/vpm.json");
    // The headers typed show at once, for a change.
    expect(headerFields()).toEqual(["X-Token", "wrong"]);
    // Cancelled, the entry step forgets them.
    await click("Cancel");
    await second;
    const third = addRepositoryFlow();
    await entryShown();
    expect(urlField().value).toBe("");
    expect(screen.queryAllByRole("textbox", { name: "Header Name" })).toEqual([]);
    await click("Cancel");
    await third;
  });

  it("starts a fresh entry step once a download reached a repository", async () => {
    server.on("environment_download_repository", () => ({ type: "DownloadError", message: "401 Unauthorized" }));
    renderRoot();
    const first = addRepositoryFlow();
    await typeRequest("https://private.example/vpm.json", []);
    await click("Add Repository");
    await first;
    server.on("environment_download_repository", () => ({ type: "Duplicated", reason: "URLDuplicated", duplicated_name: "Mine" }));
    const second = addRepositoryFlow();
    await entryShown();
    expect(urlField().value).toBe("https://private.example/vpm.json");
    await click("Add Repository");
    await screen.findByText("This repository was already added.");
    await click("OK");
    await second;
    const third = addRepositoryFlow();
    await entryShown();
    expect(urlField().value).toBe("");
    await click("Cancel");
    await third;
  });

  it.each([
    ["Enter adds what was typed", "https://typed.example/", {}, true],
    ["Enter while an input method composes adds nothing", "https://typed.example/", { isComposing: true }, false],
    ["Enter without a URL adds nothing", "  ", {}, false],
  ])("in the URL field, %s", async (_case, url, init, sent) => {
    server.on("environment_download_repository", () => ({ type: "BadUrl" }));
    renderRoot();
    const flow = addRepositoryFlow();
    await entryShown();
    fireEvent.change(urlField(), { target: { value: url } });
    fireEvent.keyDown(urlField(), { key: "Enter", ...init });
    if (sent) {
      await flow;
      expect(server.messages("invoke").map((m) => [m.command, m.args])).toEqual([
        ["environment_download_repository", { url, headers: {} }],
      ]);
    } else {
      await settle();
      expect(screen.getByText("Enter information about the repository.")).toBeTruthy();
      expect(server.messages("invoke")).toEqual([]);
      await click("Cancel");
      await flow;
    }
  });
});

describe("importing a repository list", () => {
  const a = { url: "https://a.example/", headers: {} };
  const b = { url: "https://b.example/", headers: { Auth: "x" } };
  const c = { url: "https://c.example/", headers: {} };

  it("adds only the repositories downloaded anew, and fails on a result that cannot occur", () => {
    const pairs: ImportDownloadResult = [
      [a, success("https://a.example/")],
      [b, { type: "Duplicated", reason: "URLDuplicated", duplicated_name: "B" }],
      [c, { type: "DownloadError", message: "x" }],
    ];
    expect(importSelection(pairs)).toEqual([a]);
    expect(importSelection(pairs.slice(1))).toEqual([]);
    expect(() => importSelection([[a, { type: "BadUrl" }]])).toThrow("BadUrl should not be here");
  });

  it("previews the list with its unparsable lines, downloads with progress and adds the good ones", async () => {
    server
      .on("environment_import_repository_pick", () => ({
        type: "ParsedRepositories",
        repositories: [a, b, c],
        unparsable_lines: ["  not a url\t"],
      }))
      .on("environment_import_download_repositories", (args, s) => {
        const channel = args.channel as string;
        setTimeout(() => {
          s.emit(`${channel}:progress`, 2);
          setTimeout(
            () =>
              s.emit(`${channel}:finished`, {
                type: "Success",
                value: [
                  [a, success("https://a.example/")],
                  [b, { type: "DownloadError", message: "401" }],
                  [c, success("https://c.example/")],
                ],
              }),
            20,
          );
        }, 20);
        return { type: "Started" };
      })
      .on("environment_import_add_repositories", () => null)
      .on("environment_repositories_info", () => ({ user_repositories: [], hidden_user_repositories: [] }));
    renderRoot();
    const flow = importRepositoriesFlow();
    const list = await screen.findByTestId("import-list");
    expect(
      within(list)
        .getAllByRole("listitem")
        .map((li) => li.textContent),
    ).toEqual(["https://a.example/", "https://b.example/ (with headers)", "https://c.example/"]);
    expect(within(screen.getByTestId("unparsable-lines")).getByRole("listitem").textContent).toBe("  not a url\t");
    await click("Add Repositories");
    await screen.findByText("Downloaded 2/3");
    await screen.findByText(
      "You're about to add the following repositories with packages. Errored repositories will not be added. Do you want to continue?",
    );
    await click("Add Repositories");
    await flow;
    expect(server.messages("invoke").find((m) => m.command === "environment_import_add_repositories")!.args).toEqual({
      repositories: [a, c],
    });
    await screen.findByText("The repository was added successfully.");
  });

  it("shows nothing when no file was picked", async () => {
    server.on("environment_import_repository_pick", () => ({ type: "NoFilePicked" }));
    renderRoot();
    await importRepositoriesFlow();
    expect(document.querySelector("[role=dialog]")).toBeNull();
  });
});

describe("the repositories page", () => {
  const info: UiRepositoriesInfo = {
    user_repositories: [
      { index: 0, id: "com.first", url: "https://first.example/", display_name: "First" },
      { index: 1, id: "com.second", url: null, display_name: "Second" },
    ],
    hidden_user_repositories: ["com.ziruro.repos.curated"],
    hide_local_user_packages: false,
    show_prerelease_packages: false,
    unreachable_repositories: [],
  };

  function renderPage() {
    server
      .on("environment_repositories_info", () => info)
      .on("environment_gui_animation", () => false)
      .on("deep_link_take_add_repository", () => null);
    return renderRoot(<InRouter page={RepositoriesPage} />);
  }

  const names = () => [...document.querySelectorAll("tbody tr")].map((tr) => tr.children[1].textContent);

  it("lists the predefined rows first and shows which are hidden", async () => {
    renderPage();
    await waitFor(() => expect(names()).toEqual(["Official", "Curated", "First", "Second"]));
    const checked = [...document.querySelectorAll("tbody tr")].map((tr) =>
      tr.querySelector("button[role=checkbox]")!.getAttribute("data-state"),
    );
    expect(checked).toEqual(["checked", "unchecked", "checked", "checked"]);
    const removes = screen.getAllByRole("button", { name: "Remove Repository" });
    expect(removes.map((b) => (b as HTMLButtonElement).disabled)).toEqual([true, true, false, false]);
  });

  it("removes a row at once and brings it back with the error when the program refuses", async () => {
    let removal!: (value: unknown) => void;
    server.on("environment_remove_repository", () => new Promise((resolve) => (removal = resolve)));
    renderPage();
    await waitFor(() => expect(names()).toHaveLength(4));
    fireEvent.click(screen.getAllByRole("button", { name: "Remove Repository" })[3]);
    await screen.findByText("Second", { selector: "b" });
    await act(async () => fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Remove Repository" })));
    await waitFor(() => expect(names()).toEqual(["Official", "Curated", "First"]));
    expect(server.messages("invoke").find((m) => m.command === "environment_remove_repository")!.args).toEqual({
      index: 1,
      expectedId: "com.second",
    });
    await act(async () => removal(new CommandFailure("Please refresh")));
    await waitFor(() => expect(names()).toEqual(["Official", "Curated", "First", "Second"]));
    await screen.findByText("Please refresh");
  });

  it("offers a request a link left behind as soon as the page opens", async () => {
    server
      .on("environment_repositories_info", () => info)
      .on("environment_gui_animation", () => false)
      .on("deep_link_take_add_repository", () => ({ url: "https://linked.example/", headers: { A: "1" } }))
      .on("environment_download_repository", () => success("https://linked.example/"));
    renderRoot(<InRouter page={RepositoriesPage} />);
    await screen.findByText("Example Repo");
    expect(screen.getByText("A: 1")).toBeTruthy();
  });
});
