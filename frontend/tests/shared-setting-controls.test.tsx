import { describe, expect, it, beforeEach } from "vitest";
import { act, fireEvent, render, renderHook, screen, waitFor } from "@testing-library/react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import type { ReactNode } from "react";
import { backupPathWarnings, projectPathWarnings } from "@/components/common-setting-parts";
import {
  groupTemplates,
  projectNameAllowsCreate,
  templateBaseId,
  templateCategory,
  templateIdOfValue,
  useProjectNameCheck,
} from "@/components/TemplateSelect";
import { UnityArgumentsSettings, useUnityArgumentsSettings, type UnityArgumentsState } from "@/components/unity-arguments-settings";
import type { TemplateEntry } from "@/lib/bindings-types";
import { FakeServer } from "./fake-server";

let server: FakeServer;
beforeEach(() => {
  server = new FakeServer();
  server.connect();
});

describe("path warnings", () => {
  const windows = { osType: "WindowsNT", appData: "C:\\Users\\u\\AppData\\Local" };
  it.each([
    ["C:\\Projects", windows, []],
    ["C:\\My Projects", windows, ["settings:warning:whitespace"]],
    ["C:\\Pro\tjects", windows, ["settings:warning:non-ascii"]],
    ["C:\\Projéts", windows, ["settings:warning:non-ascii"]],
    ["C:\\Users\\u\\AppData\\Local", windows, ["settings:warning:in-app-data"]],
    [
      "C:\\Users\\u\\AppData\\Local\\é x",
      windows,
      ["settings:warning:whitespace", "settings:warning:non-ascii", "settings:warning:in-app-data"],
    ],
    ["c:\\users\\u\\appdata\\local\\p", windows, []],
    ["/home/u/Projéts", { osType: "Linux", appData: "/home/u/.local/share" }, []],
    ["/home/u/.local/share/p", { osType: "Linux", appData: "/home/u/.local/share" }, []],
    ["C:\\p", { osType: "WindowsNT", appData: "" }, []],
  ])("%j", (path, info, expected) => {
    expect(projectPathWarnings(path, info)).toEqual(expected);
    expect(backupPathWarnings(path, info)).toEqual(expected.filter((k) => k === "settings:warning:in-app-data"));
  });
});

describe("templates", () => {
  const t = (id: string, extra: Partial<TemplateEntry> = {}): TemplateEntry => ({
    id,
    display_name: id,
    unity_versions: ["2022.3.22f1"],
    update_date: null,
    has_unitypackage: false,
    source_path: null,
    available: true,
    ...extra,
  });

  it.each([
    ["com.kelvoran.brumo.diz.MyProject", "diz", null],
    ["com.kelvoran.brumo.user.0123456789abcdef0123456789abcdef", "quelb", null],
    ["com.kelvoran.brumo.blank", "builtin", "com.kelvoran.brumo.blank"],
    ["com.example.foreign", "quelb", "com.example.foreign"],
  ])("%s is in %s", (id, category, base) => {
    expect(templateCategory(id)).toBe(category);
    expect(templateBaseId(id)).toBe(base);
  });

  it("lists favourites first and again in their own group, in list order", () => {
    const templates = [
      t("com.kelvoran.brumo.diz.A"),
      t("com.kelvoran.brumo.blank"),
      t("com.kelvoran.brumo.user.ff"),
      t("com.kelvoran.brumo.ziruro.worlds"),
    ];
    const groups = groupTemplates(templates, ["com.kelvoran.brumo.ziruro.worlds", "com.kelvoran.brumo.diz.A"]);
    expect(groups.map(([g, items]) => [g, items.map((i) => i.value)])).toEqual([
      ["favorites", ["main-com.kelvoran.brumo.diz.A", "main-com.kelvoran.brumo.ziruro.worlds"]],
      ["builtin", ["main-com.kelvoran.brumo.blank", "proxy-com.kelvoran.brumo.ziruro.worlds"]],
      ["quelb", ["main-com.kelvoran.brumo.user.ff"]],
      ["diz", ["proxy-com.kelvoran.brumo.diz.A"]],
    ]);
    expect(templateIdOfValue("proxy-com.kelvoran.brumo.diz.A")).toBe("com.kelvoran.brumo.diz.A");
    const bases = groupTemplates(templates, [], true);
    expect(bases.map(([g]) => g)).toEqual(["builtin"]);
  });
});

describe("project name check", () => {
  const wrapper = ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}>{children}</QueryClientProvider>
  );

  it("checks the trimmed name once typing rests, and blocks creation meanwhile", async () => {
    const asked: unknown[] = [];
    server.on("environment_check_project_name", (args) => {
      asked.push(args.projectName);
      return args.projectName === "" ? "InvalidNameForFolderName" : "Ok";
    });
    const { result, rerender } = renderHook(({ name }) => useProjectNameCheck("/base", name), {
      wrapper,
      initialProps: { name: "New Project" },
    });
    await waitFor(() => expect(result.current).toBe("Ok"));
    rerender({ name: "New Project 2" });
    expect(result.current).toBe("checking");
    expect(projectNameAllowsCreate(result.current)).toBe(false);
    await new Promise((r) => setTimeout(r, 200));
    rerender({ name: "   " });
    expect(result.current).toBe("checking");
    await waitFor(() => expect(result.current).toBe("InvalidNameForFolderName"));
    expect(asked).toEqual(["New Project", ""]);
  });

  it.each([
    ["Ok", true],
    ["MayCompatibilityProblem", true],
    ["WideChar", true],
    ["AlreadyExists", false],
    ["InvalidNameForFolderName", false],
    ["checking", false],
  ] as const)("%s allows creating: %s", (state, allowed) => {
    expect(projectNameAllowsCreate(state)).toBe(allowed);
  });
});

describe("Unity arguments editor", () => {
  function Harness({ initial, onState }: { initial: string[] | null; onState: (s: UnityArgumentsState) => void }) {
    const state = useUnityArgumentsSettings(initial, ["-debugCodeOptimization"]);
    onState(state);
    return <UnityArgumentsSettings context={state} />;
  }

  it("saves null in default mode and the edited list in custom mode, which it keeps across modes", () => {
    let state!: UnityArgumentsState;
    render(<Harness initial={null} onState={(s) => (state = s)} />);
    expect(state.currentValue).toBeNull();
    fireEvent.click(screen.getByText("Customize Command-line Arguments"));
    expect(state.currentValue).toEqual(["-debugCodeOptimization"]);
    fireEvent.change(screen.getByDisplayValue("-debugCodeOptimization"), { target: { value: "" } });
    expect(state.hasError).toBe(true);
    expect(screen.getByText("Some arguments are empty.")).toBeTruthy();
    fireEvent.click(screen.getByText("Use Default Command-line Arguments"));
    expect(state.currentValue).toBeNull();
    expect(state.hasError).toBe(false);
    fireEvent.click(screen.getByText("Customize Command-line Arguments"));
    expect(state.currentValue).toEqual([""]);
    fireEvent.click(screen.getByText("Reset"));
    expect(state.currentValue).toEqual(["-debugCodeOptimization"]);
  });

  it("opens a stored empty list in custom mode and saves it empty", () => {
    let state!: UnityArgumentsState;
    render(<Harness initial={[]} onState={(s) => (state = s)} />);
    expect(screen.getByText("Command-line Arguments is empty.")).toBeTruthy();
    expect(state.currentValue).toEqual([]);
    void act(() => fireEvent.click(screen.getByText("Add")));
    expect(state.currentValue).toEqual([""]);
    expect(state.hasError).toBe(true);
  });
});
