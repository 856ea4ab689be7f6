import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import type { TemplateEntry, UiProject, UiProjectCreationInformation, UiProjectDetails } from "@/lib/bindings-types";
import {
  flipped,
  folderNameOf,
  headerSorting,
  manageButtonOf,
  parentFolderOf,
  parseSorting,
  projectTypeKind,
  sortedProjects,
  withKey,
  type Sorting,
} from "@/lib/projects";
import { nextProgress } from "@/components/project-dialogs/copy-progress";
import { BackupProjectDialog } from "@/components/project-dialogs/BackupProjectDialog";
import { alternativeUnityVersion, isOpeningUnity, openUnityOnce } from "@/components/project-dialogs/open-unity";
import { RemoveProjectDialog } from "@/components/project-dialogs/RemoveProjectDialog";
import { startVpmMigration } from "@/components/project-dialogs/vpm-migration";
import { initialTemplateId, locationOptions, newProjectPath, startCreateProject } from "@/components/project-dialogs/CreateProjectDialog";
import { DialogRoot, showDialog } from "@/lib/dialog";
import { pathSeparator } from "@/lib/global-info";
import { knownProjectPath } from "@/lib/project-address";
import { queryClient } from "@/lib/query-client";
import { AppToastContainer } from "@/lib/toast";
import { PROJECTS_KEY, prefetchProjectList } from "@/lib/project-list-queries";
import { Page as ProjectsPage } from "@/pages/projects";
import { ManagePage } from "@/pages/manage";
import { CommandFailure, FakeServer } from "./fake-server";
import { InRouter, renderRoot as renderPage } from "./render";

function project(name: string, o: Partial<UiProject> = {}): UiProject {
  return {
    name,
    path: `/p/${name}${o.last_modified ?? ""}`,
    project_type: "Worlds",
    unity: "2022.3.22f1",
    unity_revision: null,
    last_modified: 0,
    created_at: 0,
    favorite: false,
    is_exists: true,
    is_valid: null,
    ...o,
  };
}

describe("project order", () => {
  const list = [
    project("beta", { last_modified: 1, created_at: 30, unity: "2019.4.31f1", project_type: "LegacySdk2" }),
    project("alpha", { last_modified: 3, created_at: 10, unity: "unknown", project_type: "Avatars" }),
    project("alpha", { last_modified: 2, created_at: 20, unity: "2022.3.6f1", project_type: "UpmWorlds" }),
    project("gamma", { last_modified: 4, created_at: 40, unity: "2022.3.22f1", project_type: "Worlds", favorite: true }),
  ];
  const order = (sorting: Sorting, search = "") => sortedProjects(list, search, sorting).map((p) => p.path);

  it.each<[Sorting, string[]]>([
    ["lastModified", ["/p/gamma4", "/p/alpha3", "/p/alpha2", "/p/beta1"]],
    ["lastModifiedReversed", ["/p/gamma4", "/p/beta1", "/p/alpha2", "/p/alpha3"]],
    ["createdAt", ["/p/gamma4", "/p/beta1", "/p/alpha2", "/p/alpha3"]],
    ["name", ["/p/gamma4", "/p/alpha3", "/p/alpha2", "/p/beta1"]],
    ["nameReversed", ["/p/gamma4", "/p/beta1", "/p/alpha3", "/p/alpha2"]],
    ["type", ["/p/gamma4", "/p/alpha3", "/p/alpha2", "/p/beta1"]],
    ["unity", ["/p/gamma4", "/p/beta1", "/p/alpha2", "/p/alpha3"]],
    ["unityReversed", ["/p/gamma4", "/p/alpha3", "/p/alpha2", "/p/beta1"]],
  ])("%s: favourites first, ties newest first", (sorting, expected) => {
    expect(order(sorting)).toEqual(expected);
  });

  it("searches names only, in any letter case", () => {
    expect(order("name", "ALP")).toEqual(["/p/alpha3", "/p/alpha2"]);
    expect(order("name", "/p/")).toEqual([]);
  });

  it("searches names however their accents are composed", () => {
    const named = [project("Cafe\u0301 World"), project("Café Club")];
    expect(sortedProjects(named, "CAFÉ", "name").map((p) => p.name)).toEqual(["Café Club", "Cafe\u0301 World"]);
  });

  it("reads, clicks and flips the sorting", () => {
    expect(parseSorting("bogus")).toBe("lastModified");
    expect(parseSorting(undefined)).toBe("lastModified");
    expect(parseSorting("unityReversed")).toBe("unityReversed");
    expect(headerSorting("name", "name")).toBe("nameReversed");
    expect(headerSorting("nameReversed", "name")).toBe("name");
    expect(headerSorting("nameReversed", "type")).toBe("type");
    expect(withKey("nameReversed", "unity")).toBe("unityReversed");
    expect(flipped("unity")).toBe("unityReversed");
  });
});

describe("project facts", () => {
  it.each<[string, string, string, boolean, string?]>([
    ["2017.4.40f1", "Worlds", "manage", false, "projects:tooltip:no upm in unity"],
    ["unknown", "Worlds", "manage", true],
    ["2019.4.31f1", "LegacySdk2", "migrate", false, "projects:tooltip:sdk2 migration hint"],
    ["2019.4.31f1", "LegacyAvatars", "migrate", true],
    ["2019.4.31f1", "UpmStarter", "manage", false, "projects:tooltip:git-diz not supported"],
    ["2022.3.22f1", "VpmStarter", "manage", true],
  ])("%s %s: %s enabled=%s", (unity, type, kind, enabled, tooltip) => {
    const button = manageButtonOf({ unity, project_type: type });
    expect([button.kind, button.enabled, button.tooltip]).toEqual([kind, enabled, tooltip]);
  });

  it("names type kinds", () => {
    expect(["Unknown", "LegacySdk2", "UpmWorlds", "Avatars", "VpmStarter", "Other"].map(projectTypeKind)).toEqual([
      "unknown",
      "sdk2",
      "worlds",
      "avatars",
      "unknown",
      "unknown",
    ]);
  });

  it("splits paths by the reported system", () => {
    expect(folderNameOf("C:\\a/b\\Foo", "WindowsNT")).toBe("Foo");
    expect(parentFolderOf("C:\\a/b\\Foo", "WindowsNT")).toBe("C:\\a/b");
    expect(folderNameOf("/home/u/a\\b", "Linux")).toBe("a\\b");
    expect(parentFolderOf("Foo", "Linux")).toBe("");
  });

  it("offers the other release line of a Unity version", () => {
    expect(alternativeUnityVersion("2022.3.22f1")).toBe("2022.3.22f1c1");
    expect(alternativeUnityVersion("2022.3.22f1c1")).toBe("2022.3.22f1");
    expect(alternativeUnityVersion("garbage")).toBe("garbagec1");
  });

  it("keeps the larger of out-of-order progress values", () => {
    let shown = { total: 9, proceed: 0, last_proceed: "" };
    const seen = [5, 3, 7].map((proceed) => (shown = nextProgress(shown, { total: 9, proceed, last_proceed: `${proceed}` })).proceed);
    expect(seen).toEqual([5, 5, 7]);
  });
});

describe("opening Unity", () => {
  it("runs one open flow per project until it ends, however slow the editor is", async () => {
    let finish!: () => void;
    let runs = 0;
    const slow = () => {
      runs += 1;
      return new Promise<void>((resolve) => (finish = resolve));
    };
    const first = openUnityOnce("/p/a", slow);
    expect(isOpeningUnity("/p/a")).toBe(true);
    // Long after the one-second block, the first flow has not ended: no second run.
    await new Promise((r) => setTimeout(r, 1100));
    await expect(openUnityOnce("/p/a", slow)).resolves.toBe(false);
    // Another project is not blocked.
    await expect(openUnityOnce("/p/b", async () => {})).resolves.toBe(true);
    finish();
    await expect(first).resolves.toBe(true);
    expect(isOpeningUnity("/p/a")).toBe(false);
    expect(runs).toBe(1);
  });
});

let server: FakeServer;
beforeEach(() => {
  server = new FakeServer();
  server.connect();
  queryClient.clear();
});

function renderRoot() {
  render(
    <QueryClientProvider client={queryClient}>
      <DialogRoot />
      <AppToastContainer />
    </QueryClientProvider>,
  );
}

describe("opening Unity from the project's page", () => {
  // The page draws before the project's details are read. Opened then, the
  // flow had no version to look for and said no Unity was found; the button
  // waits for the details, and then opens the project's own version.
  it("waits for the project's details, then opens the editor of the project's version", async () => {
    let answerDetails!: () => void;
    const opened: unknown[] = [];
    const details: UiProjectDetails = {
      unity: [2022, 3],
      unity_str: "2022.3.22f1",
      unity_revision: null,
      installed_packages: [],
      should_resolve: false,
    };
    server
      .on("environment_repositories_info", () => ({
        user_repositories: [],
        hidden_user_repositories: [],
        hide_local_user_packages: false,
        show_prerelease_packages: false,
        unreachable_repositories: [],
      }))
      .on("environment_packages", () => [])
      .on("project_details", () => new Promise((resolve) => (answerDetails = () => resolve(details))))
      .on("environment_unity_versions", () => ({
        unity_paths: [
          ["/unity/2021.3.5f1/Editor/Unity", "2021.3.5f1", true],
          ["/unity/2022.3.22f1/Editor/Unity", "2022.3.22f1", true],
        ],
        recommended_version: "2022.3.22f1",
        install_recommended_version_link: "",
      }))
      .on("project_get_unity_path", () => null)
      .on("project_open_unity", (args) => {
        opened.push(args);
        return true;
      });
    const refreshed = vi.spyOn(queryClient, "invalidateQueries");
    renderPage(<InRouter page={() => <ManagePage projectPath="/p/Late" />} />);
    const button = await screen.findByRole("button", { name: "Open Unity" });
    await waitFor(() => expect(server.messages("invoke").some((m) => m.command === "project_details")).toBe(true));
    expect(button).toHaveProperty("disabled", true);
    fireEvent.click(button);
    await act(async () => answerDetails());
    await waitFor(() => expect(button).toHaveProperty("disabled", false));
    expect(screen.queryByText("We couldn't detect suitable Unity installations.")).toBeNull();
    fireEvent.click(button);
    await screen.findByText("Opening Unity...");
    expect(opened).toEqual([{ projectPath: "/p/Late", unityPath: "/unity/2022.3.22f1/Editor/Unity" }]);
    // The project list is refreshed a while after the editor starts, to show
    // the project as opened. Waited for here, so it lands in no later test.
    await waitFor(() => expect(refreshed).toHaveBeenCalledWith({ queryKey: [...PROJECTS_KEY] }));
    refreshed.mockRestore();
  });
});

describe("the list asked for before the page first draws", () => {
  // The route asks as the page loads, and the page, drawn while the answer is
  // on its way, takes over the question. A first answer that fails is asked
  // again, as the page's own question would be: the page shows that it is
  // loading, then the list, never an error.
  it("asks again after a failed first answer", async () => {
    let asked = 0;
    let failFirst = () => {};
    server
      .on("environment_projects", () =>
        ++asked === 1 ? new Promise((resolve) => (failFirst = () => resolve(new CommandFailure("busy")))) : [project("alpha")],
      )
      .on("environment_get_project_sorting", () => "name")
      .on("environment_project_view_mode", () => "List");
    prefetchProjectList();
    renderPage(<InRouter page={ProjectsPage} />);
    await screen.findByText("Loading...");
    await waitFor(() => expect(asked).toBe(1));
    await act(async () => failFirst());
    await waitFor(() => expect(queryClient.getQueryState(PROJECTS_KEY)?.fetchFailureCount).toBe(1));
    expect(screen.queryByText(/Error loading projects/)).toBeNull();
    await screen.findByText("alpha");
    expect(asked).toBe(2);
  });

  it("asks once as the page opens, and again on refresh or the next opening", async () => {
    let asked = 0;
    server
      .on("environment_projects", () => [project(`alpha${++asked}`)])
      .on("environment_get_project_sorting", () => "name")
      .on("environment_project_view_mode", () => "List");
    const open = () => {
      prefetchProjectList();
      return renderPage(<InRouter page={ProjectsPage} />);
    };
    const first = open();
    await screen.findByText("alpha1");
    // The answer the route asked for is the page's: it draws undimmed and the
    // refresh button is ready at once.
    expect(screen.getByText("alpha1").closest("tr")?.className).not.toContain("opacity-50");
    const refresh = screen.getByRole("button", { name: "Refresh Projects" });
    await waitFor(() => expect(refresh).toHaveProperty("disabled", false));
    expect(asked).toBe(1);
    await act(async () => fireEvent.click(refresh));
    await screen.findByText("alpha2");
    first.unmount();
    const second = open();
    await screen.findByText("alpha3");
    expect(asked).toBe(3);
    expect(server.messages("invoke").filter((m) => m.command === "environment_get_project_sorting")).toHaveLength(2);
    // Asked for only ahead of an opening (the pointer on the link), the list
    // is asked for again when the page opens.
    second.unmount();
    prefetchProjectList({ preload: true });
    await waitFor(() => expect(queryClient.getQueryData(PROJECTS_KEY)).toEqual([project("alpha4")]));
    renderPage(<InRouter page={ProjectsPage} />);
    await screen.findByText("alpha5");
  });
});

describe("removing a project", () => {
  it("cannot remove a missing folder but can forget the project", async () => {
    server.on("environment_remove_project_by_path", () => null).on("environment_projects", () => []);
    renderRoot();
    let answer!: Promise<boolean>;
    act(() => {
      answer = showDialog(RemoveProjectDialog, { project: { path: "/p/Gone", is_exists: false } });
    });
    await screen.findByText("Gone");
    expect(screen.getByRole("button", { name: "Remove the Directory" })).toHaveProperty("disabled", true);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Remove from the List" })));
    await expect(answer).resolves.toBe(true);
    expect(server.messages("invoke")[0]).toMatchObject({ args: { projectPath: "/p/Gone", directory: false } });
    await screen.findByText("Project was removed successfully.");
  });
});

describe("backing up a project", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it("draws the furthest of a frame's many reports once, in that frame", async () => {
    let channel = "";
    server.on("project_create_backup", (args) => {
      channel = args.channel as string;
      return { type: "Started" };
    });
    renderRoot();
    let result!: Promise<unknown>;
    act(() => {
      result = showDialog(BackupProjectDialog, { projectPath: "/p/Big" });
    });
    await waitFor(() => expect(channel).not.toBe(""));
    vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame"] });
    const count = () => screen.getByText(/^Processing /).textContent;
    const shownBefore = count();

    // One report per file, each in a message of its own, the last ones out of order.
    const report = (proceed: number) =>
      act(() => server.emit(`${channel}:progress`, { total: 400, proceed, last_proceed: `Assets/f${proceed}` }));
    for (let proceed = 1; proceed <= 398; proceed++) report(proceed);
    report(400);
    report(399);
    expect(count()).toBe(shownBefore);
    expect(screen.queryByText(/^Assets\/f/)).toBeNull();

    void act(() => vi.advanceTimersToNextFrame());
    expect(count()).toBe("Processing 400/400 entries");
    screen.getByText("Assets/f400");
    // Nothing new arrived: no frame is asked for.
    expect(vi.getTimerCount()).toBe(0);

    vi.useRealTimers();
    act(() => server.emit(`${channel}:finished`, { type: "Success", value: null }));
    await expect(result).resolves.toBeNull();
    await screen.findByText("Backup was created successfully.");
  });
});

describe("a backup cancelled inside a migration", () => {
  // A legacy project's migration asks for the backup as the list does, so
  // its cancel is told; a migration that titles the backup with its own
  // header (the Unity migration) ends without a word.
  it.each<[string, () => Promise<unknown>, string | null]>([
    [
      "a legacy project's migration, with the backup's toast",
      async () => {
        const flow = startVpmMigration("/p/Legacy", vi.fn());
        fireEvent.click(await screen.findByRole("button", { name: "Backup and Migrate" }));
        return flow;
      },
      "Backup was canceled.",
    ],
    [
      "a migration titling the backup, silently",
      async () => showDialog(BackupProjectDialog, { projectPath: "/p/Legacy", header: "Unity Migration" }),
      null,
    ],
  ])("ends %s", async (_what, start, toastText) => {
    let channel = "";
    server
      .on("project_is_unity_launching", () => false)
      .on("project_create_backup", (args) => {
        channel = args.channel as string;
        return { type: "Started" };
      });
    renderRoot();
    const ended = start();
    await waitFor(() => expect(channel).not.toBe(""));
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(server.emitted.map((e) => e.event)).toContain(`${channel}:cancel`));
    act(() => server.emit(`${channel}:cancelled`, null));
    await act(() => ended);
    if (toastText) await screen.findByText(toastText);
    else expect(screen.queryByText("Backup was canceled.")).toBeNull();
    expect(server.messages("invoke").map((m) => m.command)).not.toContain("project_migrate_project_to_vpm");
  });
});

describe("creating a project", () => {
  const templates: TemplateEntry[] = [
    {
      id: "com.kelvoran.brumo.blank",
      display_name: "Blank",
      unity_versions: ["2022.3.22f1"],
      update_date: null,
      has_unitypackage: false,
      source_path: null,
      available: true,
    },
    {
      id: "com.kelvoran.brumo.user.0123",
      display_name: "Mine",
      unity_versions: ["2022.3.22f1", "2019.4.31f1"],
      update_date: null,
      has_unitypackage: false,
      source_path: null,
      available: true,
    },
    {
      id: "com.kelvoran.brumo.user.dead",
      display_name: "Broken",
      unity_versions: ["2022.3.22f1"],
      update_date: null,
      has_unitypackage: false,
      source_path: null,
      available: false,
    },
  ];

  it("preselects the last used template only when it can be used", () => {
    expect(initialTemplateId(templates, "com.kelvoran.brumo.user.0123")).toBe("com.kelvoran.brumo.user.0123");
    expect(initialTemplateId(templates, "com.kelvoran.brumo.user.dead")).toBe("com.kelvoran.brumo.blank");
    expect(initialTemplateId(templates, "removed")).toBe("com.kelvoran.brumo.blank");
  });

  it.each([
    ["/home/u/Projects", "/home/u/Projects"],
    ["/home/u/Projects/", "/home/u/Projects"],
    ["/home/u/Projects//", "/home/u/Projects"],
    [`C:${pathSeparator()}Projects${pathSeparator()}`, `C:${pathSeparator()}Projects`],
    ["/", ""],
  ])("names the new project in %s as the program does, without separators at the location's end", (projectLocation, base) => {
    expect(newProjectPath({ projectLocation, projectName: "Fresh" })).toBe(`${base}${pathSeparator()}Fresh`);
  });

  it("lists the picked location once, before the recent ones newest first", () => {
    expect(locationOptions("/b", ["/a", "/b", "/c"])).toEqual(["/c", "/b", "/a"]);
    expect(locationOptions("/d", ["/a", "/c"])).toEqual(["/d", "/c", "/a"]);
  });

  const information: UiProjectCreationInformation = {
    templates,
    recent_project_locations: [],
    favorite_templates: [],
    last_used_template: "com.kelvoran.brumo.user.0123",
    templates_version: 3,
    default_path: "/projects",
  };

  it("shows a refused creation as an error and keeps the user's choices", async () => {
    const answers = ["AlreadyExists", "TemplateNotFound"];
    server
      .on("environment_project_creation_information", () => information)
      .on("environment_check_project_name", () => "Ok")
      .on("environment_create_project", () => answers.shift() ?? "AlreadyExists");
    renderRoot();
    void startCreateProject(() => undefined);
    const name = await screen.findByRole<HTMLInputElement>("textbox", { name: "Project Name" });
    fireEvent.change(name, { target: { value: "  Taken  " } });
    const create = () => screen.getByRole("button", { name: "Create" });
    await waitFor(() => expect(create()).toHaveProperty("disabled", false));
    await act(async () => fireEvent.click(create()));

    await waitFor(() => expect(screen.getByTestId("create-error").textContent).toBe("The directory already exists."));
    expect(screen.getByRole<HTMLInputElement>("textbox", { name: "Project Name" }).value).toBe("Taken");
    expect(screen.getAllByText("Mine").length).toBeGreaterThan(0);
    expect(server.messages("invoke").find((m) => m.command === "environment_create_project")!.args).toEqual({
      basePath: "/projects",
      projectName: "Taken",
      templateId: "com.kelvoran.brumo.user.0123",
      templateVersion: 3,
      unityVersion: "2022.3.22f1",
    });

    await waitFor(() => expect(create()).toHaveProperty("disabled", false));
    await act(async () => fireEvent.click(create()));
    await waitFor(() =>
      expect(screen.getByTestId("create-error").textContent).toBe("The template was not found. Please choose another template."),
    );
    expect(screen.queryByText("Project was created successfully.")).toBeNull();
  });

  it("opens the new project's page through the page's navigate once it is created", async () => {
    server
      .on("environment_project_creation_information", () => information)
      .on("environment_check_project_name", () => "Ok")
      .on("environment_create_project", () => "Successful")
      .on("environment_projects", () => [])
      .on("project_address", () => "0f1e2d3c4b5a69788796a5b4c3d2e1f0");
    renderRoot();
    const navigated: unknown[] = [];
    const created = startCreateProject((to) => navigated.push(to));
    const name = await screen.findByRole("textbox", { name: "Project Name" });
    fireEvent.change(name, { target: { value: "Fresh" } });
    const create = () => screen.getByRole("button", { name: "Create" });
    await waitFor(() => expect(create()).toHaveProperty("disabled", false));
    await act(async () => fireEvent.click(create()));
    await act(() => created);
    await screen.findByText("Project was created successfully.");
    // The address names the project by the name the program gave it.
    expect(navigated).toEqual([{ to: "/projects/manage", search: { project: "0f1e2d3c4b5a69788796a5b4c3d2e1f0" } }]);
    expect(server.messages("invoke").find((m) => m.command === "project_address")!.args).toEqual({
      projectPath: `/projects${pathSeparator()}Fresh`,
    });
    expect(knownProjectPath("0f1e2d3c4b5a69788796a5b4c3d2e1f0")).toBe(`/projects${pathSeparator()}Fresh`);
  });
});
