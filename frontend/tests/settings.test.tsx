import { beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { SETTINGS_KEY, setSettingsField } from "@/components/common-setting-parts";
import { commands } from "@/lib/bindings";
import type { UiEnvironmentSettings, UiUserPackage } from "@/lib/bindings-types";
import { queryClient } from "@/lib/query-client";
import { clearPackageCache } from "@/components/settings/folder-cards";
import { runPicker } from "@/components/settings/setting-card";
import { Page as SettingsPage } from "@/pages/settings";
import { issueReportUrl } from "@/components/ErrorPage";
import { defaultGlobalInfo } from "@/lib/global-info";
import { Page as UserPackagesPage } from "@/pages/user-packages";
import { CommandFailure, FakeServer, settle } from "./fake-server";
import { InRouter, renderRoot } from "./render";

const settings: UiEnvironmentSettings = {
  default_project_path: "/home/u/QUELB/Projects",
  project_backup_path: "/home/u/QUELB/Backups",
  unity_hub: "",
  unity_paths: [
    ["/opt/unity/2022.3.22f1/Editor/Unity", "2022.3.22f1", true],
    ["/opt/mine/Unity", "2019.4.31f1", false],
  ],
  show_prerelease_packages: false,
  backup_format: "default",
  release_channel: "stable",
  use_quelb_for_diz_protocol: false,
  default_unity_arguments: null,
  gui_animation: true,
  gui_compact: false,
  unity_hub_access_method: "ReadConfig",
  exclude_vpm_packages_from_backup: false,
};

let server: FakeServer;
beforeEach(() => {
  server = new FakeServer();
  server.connect();
  queryClient.clear();
});

const cached = () => queryClient.getQueryData<UiEnvironmentSettings>(SETTINGS_KEY)!;

// A setter whose answers the test releases one by one.
function heldSetter(command: string) {
  const pending: { args: Record<string, unknown>; answer: (value: unknown) => void }[] = [];
  server.on(command, (args) => new Promise((answer) => pending.push({ args, answer })));
  return pending;
}

describe("changing a setting twice quickly", () => {
  it("sends the second change only after the first has settled, so the last one is stored", async () => {
    const pending = heldSetter("environment_set_show_prerelease_packages");
    server.on("environment_get_settings", () => settings);
    queryClient.setQueryData(SETTINGS_KEY, settings);
    const first = setSettingsField("show_prerelease_packages", true, () => invokeSetter(true));
    const second = setSettingsField("show_prerelease_packages", false, () => invokeSetter(false));
    await settle();
    await settle();
    // The control shows the latest choice at once, but only one call is out.
    expect(cached().show_prerelease_packages).toBe(false);
    expect(pending.map((p) => p.args.value)).toEqual([true]);
    pending[0].answer(null);
    await first;
    await waitFor(() => expect(pending.map((p) => p.args.value)).toEqual([true, false]));
    pending[1].answer(null);
    await expect(second).resolves.toBe(true);
  });

  it("keeps a later change shown when an earlier one fails", async () => {
    const pending = heldSetter("environment_set_show_prerelease_packages");
    queryClient.setQueryData(SETTINGS_KEY, settings);
    server.on("environment_get_settings", () => new Promise(() => {}));
    const first = setSettingsField("show_prerelease_packages", true, () => invokeSetter(true));
    const second = setSettingsField("show_prerelease_packages", false, () => invokeSetter(false));
    await waitFor(() => expect(pending).toHaveLength(1));
    pending[0].answer(new CommandFailure("refused"));
    // The fake server answers a CommandFailure value as an error.
    await expect(first).resolves.toBe(false);
    expect(cached().show_prerelease_packages).toBe(false);
    await waitFor(() => expect(pending).toHaveLength(2));
    pending[1].answer(null);
    await expect(second).resolves.toBe(true);
  });

  it("undoes only its own field when another setting changed meanwhile", async () => {
    server
      .on("environment_set_show_prerelease_packages", () => new CommandFailure("refused"))
      .on("environment_set_release_channel", () => null)
      .on("environment_get_settings", () => new Promise(() => {}));
    queryClient.setQueryData(SETTINGS_KEY, settings);
    const failing = setSettingsField("show_prerelease_packages", true, () => invokeSetter(true));
    const other = setSettingsField("release_channel", "beta", () => commands.environmentSetReleaseChannel({ releaseChannel: "beta" }));
    await expect(failing).resolves.toBe(false);
    await expect(other).resolves.toBe(true);
    expect(cached().show_prerelease_packages).toBe(false);
    expect(cached().release_channel).toBe("beta");
  });
});

const invokeSetter = (value: boolean) => commands.environmentSetShowPrereleasePackages({ value });

describe("pickers", () => {
  const texts = {
    invalid: "settings:toast:not unity",
    alreadyAdded: "settings:toast:unity already added",
    success: "settings:toast:unity added",
  };
  it.each([
    ["NoFolderSelected", null],
    [{ type: "NoFolderSelected" }, null],
    ["InvalidSelection", "Selected file is not Unity."],
    ["AlreadyAdded", "Selected Unity was already added."],
    [{ type: "Successful", new_path: "/x" }, "Added Unity successfully!"],
  ])("answers %j with %j and reads the settings again", async (answer, toast) => {
    server.on("environment_get_settings", () => settings);
    renderRoot();
    queryClient.setQueryData(SETTINGS_KEY, settings);
    await act(() => runPicker(async () => answer as never, texts));
    if (toast) await screen.findByText(toast);
    else expect(screen.queryByText(/Unity/)).toBeNull();
    expect(queryClient.getQueryState(SETTINGS_KEY)?.isInvalidated).toBe(true);
  });

  it("treats an answer outside the list as a fault", async () => {
    renderRoot();
    await act(() => runPicker(async () => "AlreadyAdded", { invalid: "x", success: "y" }));
    await screen.findByText("unexpected picker answer: AlreadyAdded");
  });
});

describe("the settings page", () => {
  function renderPage() {
    server
      .on("environment_get_settings", () => settings)
      .on("environment_wait_for_unity_hub_update", () => null)
      .on("environment_language", () => "en")
      .on("environment_theme", () => "system")
      .on("environment_gui_animation", () => true)
      .on("environment_gui_compact", () => false);
    return renderRoot(<InRouter page={SettingsPage} />);
  }

  it("shows the stored values and the missing Unity Hub", async () => {
    renderPage();
    await screen.findByText("Unity Hub Not Found");
    expect(screen.getByText("/opt/mine/Unity").closest("tr")!.textContent).toBe("2019.4.31f1/opt/mine/UnityManual");
    expect(screen.getByText("/opt/unity/2022.3.22f1/Editor/Unity").closest("tr")!.textContent).toContain("Unity Hub");
    expect(within(screen.getByTestId("default-unity-arguments")).queryAllByRole("textbox")).toEqual([]);
    expect(screen.getAllByDisplayValue("/home/u/QUELB/Projects")).toHaveLength(1);
    await waitFor(() => expect(server.messages("invoke").map((m) => m.command)).toContain("environment_wait_for_unity_hub_update"));
  });

  it("saves customised default arguments, and null for the defaults", async () => {
    const saved: unknown[] = [];
    server.on("environment_set_default_unity_arguments", (args) => {
      saved.push(args.defaultUnityArguments);
      return null;
    });
    renderPage();
    await screen.findByText("Unity Hub Not Found");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Edit" })));
    const dialog = await screen.findByRole("dialog");
    fireEvent.click(within(dialog).getByRole("button", { name: "Customize Command-line Arguments" }));
    fireEvent.click(within(dialog).getByRole("button", { name: "Add" }));
    expect(within(dialog).getByText("Some arguments are empty.")).toBeTruthy();
    expect(within(dialog).getByRole("button", { name: "Save" })).toHaveProperty("disabled", true);
    fireEvent.change(within(dialog).getByRole("textbox"), { target: { value: "-batchmode" } });
    await act(async () => fireEvent.click(within(dialog).getByRole("button", { name: "Save" })));
    await waitFor(() => expect(saved).toEqual([["-batchmode"]]));
  });
});

describe("issue address and package cache", () => {
  it("names the commit in the issue address, or says it is unknown", () => {
    const url = new URL(issueReportUrl({ ...defaultGlobalInfo, version: null, commitHash: "abc" }));
    expect(url.searchParams.get("version")).toBe("unknown (abc)");
    expect([...url.searchParams.keys()]).toEqual(["labels", "template", "os", "webview-version", "version"]);
  });

  it("marks the package list stale even when clearing fails", async () => {
    server.on("environment_clear_package_cache", () => new CommandFailure("busy"));
    renderRoot();
    queryClient.setQueryData(["environmentPackages"], []);
    await act(() => clearPackageCache());
    await screen.findByText("busy");
    expect(queryClient.getQueryState(["environmentPackages"])?.isInvalidated).toBe(true);
  });
});

describe("the user packages page", () => {
  const version = { major: 1, minor: 2, patch: 3, pre: "beta.1", build: "abc" };
  const packages: UiUserPackage[] = [
    { path: "/pk/one", package: { name: "com.one", display_name: "One", version } as UiUserPackage["package"] },
    {
      path: "/pk/two",
      package: { name: "com.two", display_name: null, version: { ...version, pre: "", build: "" } } as UiUserPackage["package"],
    },
  ];
  const rows = () =>
    [...document.querySelectorAll("tbody tr[data-package-path]")].map((tr) => [...tr.children].slice(0, 3).map((td) => td.textContent));

  it("lists packages by their shown name and full version, and brings a row back when removal fails", async () => {
    let removal!: (value: unknown) => void;
    server
      .on("environment_get_user_packages", () => packages)
      .on("environment_remove_user_packages", () => new Promise((resolve) => (removal = resolve)));
    renderRoot(<InRouter page={UserPackagesPage} />);
    await waitFor(() =>
      expect(rows()).toEqual([
        ["One", "/pk/one", "1.2.3-beta.1+abc"],
        ["com.two", "/pk/two", "1.2.3"],
      ]),
    );
    fireEvent.click(screen.getAllByRole("button", { name: "Remove Package" })[1]);
    const dialog = await screen.findByRole("dialog");
    expect(dialog.textContent).toContain("Do you want to remove the package com.two at /pk/two?");
    await act(async () => fireEvent.click(within(dialog).getByRole("button", { name: "Remove Package" })));
    await waitFor(() => expect(rows().map((r) => r[0])).toEqual(["One"]));
    await act(async () => removal(new CommandFailure("in use")));
    await waitFor(() => expect(rows().map((r) => r[0])).toEqual(["One", "com.two"]));
    await screen.findByText("in use");
  });

  it.each([
    ["InvalidSelection", "Invalid Package Selected."],
    ["AlreadyAdded", "The package was already added."],
    ["Successful", "The package was added successfully."],
  ])("answers %s from the picker with %j", async (answer, toast) => {
    server.on("environment_get_user_packages", () => packages).on("environment_add_user_package_with_picker", () => answer);
    renderRoot(<InRouter page={UserPackagesPage} />);
    await act(async () => fireEvent.click(await screen.findByRole("button", { name: "Add Package" })));
    await screen.findByText(toast);
  });
});
