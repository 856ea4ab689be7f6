import { beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import type { TemplateEntry, UiPackage, UiProjectCreationInformation, UiVersion } from "@/lib/bindings-types";
import {
  filterOptions,
  isDependencyRange,
  isEditorValid,
  isPackageRowValid,
  isUnityRange,
  packageCandidates,
  packageOptionsForRow,
  packageRowsOf,
  unityCandidates,
  versionCandidates,
  vpmPackagesOf,
} from "@/lib/template-editor";
import { TemplateEditorDialog } from "@/components/TemplateEditorDialog";
import { ComboBox } from "@/components/ComboBox";
import { importTemplates, openDizTemplate, orderedTemplates, removeTemplate, setTemplateFavorite } from "@/pages/templates";
import { DialogRoot, showDialog } from "@/lib/dialog";
import { queryClient } from "@/lib/query-client";
import { AppToastContainer, toastSuccess } from "@/lib/toast";
import { CommandFailure, FakeServer } from "./fake-server";

describe("range patterns", () => {
  it.each<[string, boolean, boolean]>([
    // text, as a package range, as a Unity range
    ["1.2.3", true, true],
    ["*", true, true],
    ["x", true, true],
    ["1.X", true, true],
    ["1.2.x", true, true],
    ["  >= 1.2.3  ", true, true],
    [">=2019.4", true, true],
    ["^2022.3.6", true, true],
    ["~1.2", true, true],
    ["<=1", true, true],
    ["=1.0.0", true, true],
    ["v1.0.0", true, true],
    ["V2022.3", true, true],
    ["1.0.0-beta.2", true, false],
    ["1.0.0beta", true, false],
    ["1.0.0-0.3.7", true, false],
    ["1.0.0-x-y.z", true, false],
    ["1.0.0+build.5", true, false],
    ["1.0.0-rc.1+build.5", true, false],
    ["2022.3.22f1", true, false],
    ["1.0.0-beta..1", false, false],
    ["1.0-beta", false, false],
    ["01.2.3", false, false],
    ["1.2.3.4", false, false],
    ["1.0.0 - 2.0.0", false, false],
    [">=1.0.0 <2.0.0", false, false],
    ["1.0.0 || 2.0.0", false, false],
    [">> 1.0.0", false, false],
    ["", false, false],
    ["   ", false, false],
    ["1.0.0+", false, false],
  ])("%j", (text, dependency, unity) => {
    expect(isDependencyRange(text)).toBe(dependency);
    expect(isUnityRange(text)).toBe(unity);
  });
});

describe("editor validation", () => {
  it.each<[string, string, boolean]>([
    ["", "", true],
    ["com.a", "1.x", true],
    ["com.a", "", false],
    ["", "1.0.0", false],
    ["com.a", "1.0.0 - 2.0.0", false],
  ])("package row %j %j", (name, range, valid) => {
    expect(isPackageRowValid({ name, range })).toBe(valid);
  });

  it("needs a name (blanks count), a Unity range and valid rows; empty rows are not sent", () => {
    const rows = [
      { name: "", range: "" },
      { name: "com.a", range: "^1.0.0" },
      { name: "", range: "" },
    ];
    expect(isEditorValid("T", "2022.x", rows)).toBe(true);
    expect(isEditorValid(" ", "2022.x", rows)).toBe(true);
    expect(isEditorValid("", "2022.x", rows)).toBe(false);
    expect(isEditorValid("T", "", rows)).toBe(false);
    expect(isEditorValid("T", "2022.3.22f1", rows)).toBe(false);
    expect(isEditorValid("T", "*", [...rows, { name: "com.b", range: "" }])).toBe(false);
    expect(vpmPackagesOf(rows)).toEqual([["com.a", "^1.0.0"]]);
    expect(vpmPackagesOf([{ name: "", range: "" }])).toEqual([]);
    expect(packageRowsOf({})).toEqual([{ name: "", range: "" }]);
    expect(packageRowsOf({ b: "1.x", a: "*" })).toEqual([
      { name: "b", range: "1.x" },
      { name: "a", range: "*" },
    ]);
  });
});

function version(text: string): UiVersion {
  const [, major, minor, patch, pre = "", build = ""] = /^(\d+)\.(\d+)\.(\d+)(?:-([^+]*))?(?:\+(.*))?$/.exec(text)!;
  return { major: Number(major), minor: Number(minor), patch: Number(patch), pre, build };
}

function pkg(name: string, v: string, o: Partial<UiPackage> = {}): UiPackage {
  return {
    name,
    display_name: null,
    description: null,
    keywords: [],
    version: version(v),
    unity: null,
    changelog_url: null,
    documentation_url: null,
    vpm_dependencies: [],
    legacy_packages: [],
    is_yanked: false,
    source: "LocalUser",
    ...o,
  };
}

describe("package candidates", () => {
  it("offers each name once, described by its newest version, without yanked versions", () => {
    const candidates = packageCandidates([
      pkg("com.b", "1.0.0", { display_name: "Old B", keywords: ["old"] }),
      pkg("com.a", "2.0.0", { is_yanked: true }),
      pkg("com.b", "1.2.0", { display_name: "B", keywords: ["", "tool"] }),
      pkg("com.b", "9.0.0", { display_name: "Yanked B", is_yanked: true }),
      pkg("com.c", "0.1.0"),
      pkg("com.b", "1.1.0", { display_name: "Middle B" }),
    ]);
    expect(candidates.map((c) => [c.name, c.displayName, c.versions.length])).toEqual([
      ["com.b", "B", 3],
      ["com.c", null, 1],
    ]);
    expect(packageOptionsForRow(candidates, [], 0)[0]).toEqual({ value: "com.b", label: "B", keywords: ["B", "tool"] });
    expect(packageOptionsForRow(candidates, [], 0)[1]).toEqual({ value: "com.c", label: undefined, keywords: [] });
  });

  it("does not offer a name chosen in another row, but keeps the row's own", () => {
    const candidates = packageCandidates([pkg("com.a", "1.0.0"), pkg("com.b", "1.0.0"), pkg("com.c", "1.0.0")]);
    const rows = [
      { name: "com.a", range: "" },
      { name: "com.b", range: "" },
    ];
    expect(packageOptionsForRow(candidates, rows, 0).map((o) => o.value)).toEqual(["com.a", "com.c"]);
    expect(packageOptionsForRow(candidates, rows, 1).map((o) => o.value)).toEqual(["com.b", "com.c"]);
  });

  it.each<[string, string[], [string, string][]]>([
    [
      "a prerelease newer than the newest release",
      ["1.3.1", "1.4.0-beta.2", "1.0.0", "1.4.0-beta.1"],
      [
        ["*", "Any"],
        ["1.x", "1.0.0 ≤ v < 2.0.0"],
        ["1.3.x", "1.3.0 ≤ v < 1.4.0"],
        ["1.3.1", "v = 1.3.1"],
        [">=1.3.1", "v ≥ 1.3.1"],
        ["^1.3.1", "1.3.1 ≤ v < 2.0.0"],
        ["1.4.0-beta.2", "v = 1.4.0-beta.2"],
        [">=1.4.0-beta.2", "v ≥ 1.4.0-beta.2"],
        ["^1.4.0-beta.2", "1.4.0-beta.2 ≤ v < 2.0.0"],
      ],
    ],
    [
      "a 0.x release",
      ["0.2.5"],
      [
        ["*", "Any"],
        ["0.x", "0.0.0 ≤ v < 1.0.0"],
        ["0.2.x", "0.2.0 ≤ v < 0.3.0"],
        ["0.2.5", "v = 0.2.5"],
        [">=0.2.5", "v ≥ 0.2.5"],
        ["^0.2.5", "0.2.5 ≤ v < 0.3.0"],
      ],
    ],
    [
      "a 0.0.x release",
      ["0.0.4"],
      [
        ["*", "Any"],
        ["0.x", "0.0.0 ≤ v < 1.0.0"],
        ["0.0.x", "0.0.0 ≤ v < 0.1.0"],
        ["0.0.4", "v = 0.0.4"],
        [">=0.0.4", "v ≥ 0.0.4"],
        ["^0.0.4", "0.0.4 ≤ v < 0.0.5"],
      ],
    ],
    [
      "only prereleases",
      ["0.0.1-alpha"],
      [
        ["*", "Any"],
        ["0.0.1-alpha", "v = 0.0.1-alpha"],
        [">=0.0.1-alpha", "v ≥ 0.0.1-alpha"],
        ["^0.0.1-alpha", "0.0.1-alpha ≤ v < 0.0.2"],
      ],
    ],
    [
      "a release newer than every prerelease",
      ["2.0.0", "1.0.0-rc.1"],
      [
        ["*", "Any"],
        ["2.x", "2.0.0 ≤ v < 3.0.0"],
        ["2.0.x", "2.0.0 ≤ v < 2.1.0"],
        ["2.0.0", "v = 2.0.0"],
        [">=2.0.0", "v ≥ 2.0.0"],
        ["^2.0.0", "2.0.0 ≤ v < 3.0.0"],
      ],
    ],
    [
      "the build part left out",
      ["1.0.0-rc.1+b.7"],
      [
        ["*", "Any"],
        ["1.0.0-rc.1", "v = 1.0.0-rc.1"],
        [">=1.0.0-rc.1", "v ≥ 1.0.0-rc.1"],
        ["^1.0.0-rc.1", "1.0.0-rc.1 ≤ v < 2.0.0"],
      ],
    ],
  ])("version candidates: %s", (_, versions, expected) => {
    expect(versionCandidates(versions.map(version), "Any").map((o) => [o.value, o.description])).toEqual(expected);
  });
});

describe("Unity candidates", () => {
  const templates: TemplateEntry[] = [
    {
      id: "base",
      display_name: "Base",
      unity_versions: ["2022.3.22f1", "2022.3.6f1", "2019.4.31f1", "2022.3.22f2"],
      update_date: null,
      has_unitypackage: false,
      source_path: null,
      available: true,
    },
  ];
  it("lists the cut versions, any version, then each series once", () => {
    const options = unityCandidates(templates, "base", "Any Version", (v) => `Any Unity ${v}`);
    expect(options.map((o) => [o.value, o.description ?? ""])).toEqual([
      ["2022.3.22", ""],
      ["2022.3.6", ""],
      ["2019.4.31", ""],
      ["*", "Any Version"],
      ["2022.x", "Any Unity 2022"],
      ["2022.3.x", "Any Unity 2022.3"],
      ["2019.x", "Any Unity 2019"],
      ["2019.4.x", "Any Unity 2019.4"],
    ]);
  });
  it("has none for an unknown base template", () => {
    expect(unityCandidates(templates, "gone", "", () => "")).toEqual([]);
  });
});

describe("suggestion filter", () => {
  it("matches the value and keywords, best first, and drops what does not match", () => {
    const options = [
      { value: "com.other.tool", keywords: ["Avatar Tool"] },
      { value: "com.av.core", keywords: [] },
      { value: "av" },
      { value: "unrelated" },
    ];
    // A keyword that begins with the text ranks above a value that merely holds it.
    expect(filterOptions("av", options).map((o) => o.value)).toEqual(["av", "com.other.tool", "com.av.core"]);
    expect(filterOptions("zzz", options)).toEqual([]);
    expect(filterOptions("", options)).toHaveLength(4);
  });
});

const BLANK = "com.kelvoran.brumo.blank";
const templates: TemplateEntry[] = [
  {
    id: "com.kelvoran.brumo.user.1",
    display_name: "Mine",
    unity_versions: ["2022.3.22f1"],
    update_date: null,
    has_unitypackage: false,
    source_path: null,
    available: true,
  },
  {
    id: "com.kelvoran.brumo.diz.x",
    display_name: "Peer",
    unity_versions: [],
    update_date: null,
    has_unitypackage: false,
    source_path: null,
    available: true,
  },
  {
    id: BLANK,
    display_name: "Blank",
    unity_versions: ["2022.3.22f1"],
    update_date: null,
    has_unitypackage: false,
    source_path: null,
    available: true,
  },
  {
    id: "my.own.id",
    display_name: "Own",
    unity_versions: ["2022.3.22f1"],
    update_date: null,
    has_unitypackage: false,
    source_path: null,
    available: true,
  },
  {
    id: "com.kelvoran.brumo.ziruro.worlds",
    display_name: "Worlds",
    unity_versions: ["2022.3.22f1"],
    update_date: null,
    has_unitypackage: false,
    source_path: null,
    available: true,
  },
];

describe("the templates page", () => {
  it("orders by category, favourites first only within their category", () => {
    expect(orderedTemplates(templates, ["my.own.id", "com.kelvoran.brumo.ziruro.worlds"]).map((t) => t.id)).toEqual([
      "com.kelvoran.brumo.ziruro.worlds",
      BLANK,
      "my.own.id",
      "com.kelvoran.brumo.user.1",
      "com.kelvoran.brumo.diz.x",
    ]);
  });

  it("changes a favourite at once and puts it back when the program refuses", async () => {
    const information: UiProjectCreationInformation = {
      templates,
      recent_project_locations: [],
      favorite_templates: ["a"],
      last_used_template: null,
      templates_version: 1,
      default_path: "",
    };
    queryClient.setQueryData(["environmentProjectCreationInformation"], information);
    let refuse = false;
    server.on("environment_set_template_favorite", () => (refuse ? new CommandFailure({ type: "Unrecoverable", message: "no" }) : null));
    await setTemplateFavorite("b", true);
    await setTemplateFavorite("b", true);
    const favorites = () =>
      queryClient.getQueryData<UiProjectCreationInformation>(["environmentProjectCreationInformation"])!.favorite_templates;
    expect(favorites()).toEqual(["a", "b"]);
    await setTemplateFavorite("a", false);
    expect(favorites()).toEqual(["b"]);
    refuse = true;
    await setTemplateFavorite("c", true);
    expect(favorites()).toEqual(["b"]);
    expect(server.messages("invoke").map((m) => m.args)).toEqual([
      { templateId: "b", favorite: true },
      { templateId: "b", favorite: true },
      { templateId: "a", favorite: false },
      { templateId: "c", favorite: true },
    ]);
  });
});

function renderRoot() {
  render(
    <QueryClientProvider client={queryClient}>
      <DialogRoot />
      <AppToastContainer />
    </QueryClientProvider>,
  );
}

describe("the template editor", () => {
  const save = () => screen.getByRole("button", { name: "Save" });

  it("saves a duplicate as a new template, keeping name, rows and packages; a refused save stays open", async () => {
    const saves: Record<string, unknown>[] = [];
    server
      .on("environment_packages", () => [pkg("com.a", "1.0.0")])
      .on("environment_save_template", (args) => {
        saves.push(args);
        return saves.length === 1 ? new CommandFailure({ type: "Unrecoverable", message: "bad range" }) : null;
      });
    renderRoot();
    let answer!: Promise<boolean>;
    act(() => {
      answer = showDialog(TemplateEditorDialog, {
        templates,
        favoriteTemplates: [],
        template: {
          display_name: "Mine",
          base: BLANK,
          unity_version: "2022.3.x",
          vpm_dependencies: { "com.a": "^1.0.0", "com.b": "*" },
          unity_packages: ["/p/one.unitypackage"],
        },
        templateId: null,
      });
    });
    await screen.findByText("Create Template");
    expect(save()).toHaveProperty("disabled", false);
    await act(async () => fireEvent.click(save()));
    await waitFor(() => expect(saves).toHaveLength(1));
    expect(saves[0]).toEqual({
      id: null,
      base: BLANK,
      name: "Mine",
      unityRange: "2022.3.x",
      vpmPackages: [
        ["com.a", "^1.0.0"],
        ["com.b", "*"],
      ],
      unityPackages: ["/p/one.unitypackage"],
    });
    expect(screen.getByPlaceholderText<HTMLInputElement>("Your New Template").value).toBe("Mine");
    await waitFor(() => expect(save()).toHaveProperty("disabled", false));
    await act(async () => fireEvent.click(save()));
    await expect(answer).resolves.toBe(true);
  });

  it("keeps Save disabled until the name, the Unity range and every row are valid", async () => {
    server.on("environment_packages", () => []).on("environment_save_template", () => null);
    renderRoot();
    let answer!: Promise<boolean>;
    act(() => {
      answer = showDialog(TemplateEditorDialog, { templates, favoriteTemplates: [], template: null, templateId: null });
    });
    await screen.findByText("No UnityPackages");
    expect(save()).toHaveProperty("disabled", true);
    fireEvent.change(screen.getByPlaceholderText("Your New Template"), { target: { value: "New" } });
    const unity = screen.getByRole("combobox", { name: "Unity Version" });
    fireEvent.change(unity, { target: { value: "2022.3.22f1" } });
    expect(save()).toHaveProperty("disabled", true);
    fireEvent.change(unity, { target: { value: "2022.3.22" } });
    expect(save()).toHaveProperty("disabled", false);
    fireEvent.change(screen.getByRole("combobox", { name: "Name" }), { target: { value: "com.x" } });
    expect(save()).toHaveProperty("disabled", true);
    fireEvent.change(screen.getByRole("combobox", { name: "Version" }), { target: { value: "1.0.0+build.5" } });
    expect(save()).toHaveProperty("disabled", false);
    // Removing the last row leaves one empty row, which is valid and not sent.
    fireEvent.click(screen.getByRole("button", { name: "Remove Row" }));
    expect(screen.getByRole<HTMLInputElement>("combobox", { name: "Name" }).value).toBe("");
    await act(async () => fireEvent.click(save()));
    await expect(answer).resolves.toBe(true);
    expect(server.messages("invoke").find((m) => m.command === "environment_save_template")!.args).toMatchObject({
      id: null,
      name: "New",
      unityRange: "2022.3.22",
      vpmPackages: [],
      unityPackages: [],
    });
  });

  it("appends picked Unity packages and replaces one by its Select button", async () => {
    const picks = [{ type: "InvalidSelection" }, { type: "Successful", new_path: "/p/new.unitypackage" }];
    server
      .on("environment_packages", () => [])
      .on("environment_pick_unity_packages", () => ["/p/a.unitypackage", "/p/b.unitypackage"])
      .on("environment_pick_unity_package", () => picks.shift());
    renderRoot();
    act(() => {
      void showDialog(TemplateEditorDialog, { templates, favoriteTemplates: [], template: null, templateId: "com.kelvoran.brumo.user.1" });
    });
    await screen.findByText("Edit Template");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Add" })));
    const paths = () =>
      screen
        .getAllByRole("textbox")
        .map((e) => (e as HTMLInputElement).value)
        .filter((v) => v.startsWith("/p/"));
    await waitFor(() => expect(paths()).toEqual(["/p/a.unitypackage", "/p/b.unitypackage"]));
    await act(async () => fireEvent.click(screen.getAllByRole("button", { name: "Select" })[1]));
    await screen.findByText("Invalid file was selected.");
    await act(async () => fireEvent.click(screen.getAllByRole("button", { name: "Select" })[1]));
    await waitFor(() => expect(paths()).toEqual(["/p/a.unitypackage", "/p/new.unitypackage"]));
    expect(
      server
        .messages("invoke")
        .filter((m) => m.command === "environment_pick_unity_package")
        .map((m) => m.args),
    ).toEqual([{ current: "/p/b.unitypackage" }, { current: "/p/b.unitypackage" }]);
  });
});

describe("template actions", () => {
  const mine = templates[0];

  it("removes only after Delete, and reads the list again whether or not the removal worked", async () => {
    let failures = 1;
    server
      .on("environment_project_creation_information", () => ({ templates, favorite_templates: [] }))
      .on("environment_remove_template", () => (failures-- > 0 ? new CommandFailure("locked") : null));
    const key = ["environmentProjectCreationInformation"];
    renderRoot();
    for (const [button, toast] of [
      ["Cancel", null],
      ["Delete", "locked"],
      ["Delete", "Removed the Template"],
    ] as const) {
      queryClient.setQueryData(key, { templates, favorite_templates: [] });
      const done = removeTemplate(mine);
      await screen.findByText("Are you sure you want to remove template Mine?");
      await act(async () => fireEvent.click(screen.getAllByRole("button", { name: button }).at(-1)!));
      await done;
      if (toast) await screen.findByText(toast);
      // Marked stale after any removal, so the list is read again.
      expect(queryClient.getQueryState(key)!.isInvalidated, button).toBe(button === "Delete");
    }
    expect(
      server
        .messages("invoke")
        .filter((m) => m.command === "environment_remove_template")
        .map((m) => m.args),
    ).toEqual([{ id: mine.id }, { id: mine.id }]);
  });

  it("refuses to open a DIZ template without a folder", async () => {
    renderRoot();
    await openDizTemplate({ ...templates[1], source_path: null });
    await screen.findByText("DIZ Template path not found (bug(");
    server.on("util_open", () => null);
    await openDizTemplate({ ...templates[1], source_path: "/diz/Peer" });
    expect(server.messages("invoke").map((m) => m.args)).toEqual([{ path: "/diz/Peer", ifNotExists: "ErrorIfNotExists" }]);
  });

  const duplicate = {
    id: "my.own.id",
    existing_path: "/t/own",
    existing_name: "Own",
    existing_update_date: null,
    importing_name: "Own",
    importing_update_date: null,
    data: null,
  };
  // What the import answers, whether the user unticks every duplicate, what
  // the override of those left ticked answers, and the toast of success.
  // Nothing imported is still said, but for beside an error, which says why.
  it.each<[string, { imported: number; failed: number; duplicates: unknown[] }, boolean, number | null, string | null]>([
    ["a cancelled picker", { imported: 0, failed: 0, duplicates: [] }, false, null, "Imported 0 templates"],
    ["a broken file alone", { imported: 0, failed: 1, duplicates: [] }, false, null, null],
    ["a broken file beside a good one", { imported: 1, failed: 1, duplicates: [] }, false, null, "Imported 1 template"],
    ["every duplicate unticked", { imported: 0, failed: 0, duplicates: [duplicate] }, true, null, "Imported 0 templates"],
    ["every duplicate unticked beside a new one", { imported: 1, failed: 0, duplicates: [duplicate] }, true, null, "Imported 1 template"],
    ["a duplicate updated", { imported: 0, failed: 0, duplicates: [duplicate] }, false, 1, "Imported 1 template"],
    ["a duplicate whose update failed", { imported: 0, failed: 0, duplicates: [duplicate] }, false, 0, null],
  ])("imports: %s", async (_, result, untick, overwritten, toast) => {
    server
      .on("environment_import_template", () => result)
      .on("environment_import_template_override", () => overwritten)
      .on("environment_project_creation_information", () => ({ templates, favorite_templates: [] }));
    renderRoot();
    const done = importTemplates();
    if (result.duplicates.length > 0) {
      const boxes = await screen.findAllByRole("checkbox");
      if (untick) for (const box of boxes) fireEvent.click(box);
      const count = untick ? 0 : boxes.length;
      await act(async () => fireEvent.click(screen.getByRole("button", { name: `Update ${count} templates` })));
    }
    await done;
    if (toast !== null) {
      await screen.findByText(toast);
    } else {
      // A toast shown after the import's own would come after it.
      toastSuccess("after the import");
      await screen.findByText("after the import");
      expect(screen.queryByText(/^Imported/)).toBeNull();
    }
    expect(server.messages("invoke").some((m) => m.command === "environment_import_template_override")).toBe(overwritten !== null);
  });
});

describe("the suggestion field", () => {
  it("opens on typing, walks the list with the arrows, takes a choice and closes; closes when nothing matches", async () => {
    const changes: string[] = [];
    render(<ComboBox aria-label="field" options={["2022.x", "2022.3.x", "2019.x"]} onChange={(v) => changes.push(v)} />);
    const field = screen.getByRole<HTMLInputElement>("combobox", { name: "field" });
    field.focus();
    // Closed: the arrows belong to the field.
    expect(fireEvent.keyDown(field, { key: "ArrowDown" })).toBe(true);
    expect(screen.queryByRole("listbox")).toBeNull();

    fireEvent.change(field, { target: { value: "2022" } });
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual(["2022.x", "2022.3.x"]);
    // The open list leaves the focus in the field.
    expect(document.activeElement).toBe(field);
    expect(fireEvent.keyDown(field, { key: "ArrowDown" })).toBe(false);
    fireEvent.keyDown(field, { key: "Enter" });
    expect(field.value).toBe("2022.3.x");
    await waitFor(() => expect(screen.queryByRole("listbox")).toBeNull());

    fireEvent.change(field, { target: { value: "nothing" } });
    await waitFor(() => expect(screen.queryByRole("listbox")).toBeNull());
    expect(field.value).toBe("nothing");
    expect(changes).toEqual(["2022", "2022.3.x", "nothing"]);
  });
});

let server: FakeServer;
beforeEach(() => {
  server = new FakeServer();
  server.connect();
  queryClient.clear();
});
