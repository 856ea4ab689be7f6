import { beforeEach, describe, expect, it } from "vitest";
import { afterBackups, beforeFinish, goNext, stepState, stepsOf } from "@/components/setup-page";
import type { SetupPages } from "@/lib/bindings-types";
import { queryClient } from "@/lib/query-client";
import { CommandFailure, FakeServer } from "./fake-server";

describe("setup steps", () => {
  it("has the system step only where the link scheme is installed", () => {
    expect(stepsOf(true)).toEqual(["Appearance", "UnityHub", "ProjectPath", "Backups", "SystemSetting"]);
    expect(stepsOf(false)).toEqual(["Appearance", "UnityHub", "ProjectPath", "Backups"]);
    expect([afterBackups(true), beforeFinish(true)]).toEqual(["/setup/system-setting", "/setup/system-setting"]);
    expect([afterBackups(false), beforeFinish(false)]).toEqual(["/setup/finish", "/setup/backups"]);
  });

  it.each<[SetupPages, SetupPages | null, SetupPages[], string]>([
    ["UnityHub", "ProjectPath", ["Appearance", "UnityHub"], "finished"],
    ["ProjectPath", "ProjectPath", ["Appearance", "UnityHub"], "current"],
    ["Backups", "ProjectPath", ["Appearance", "UnityHub"], "pending"],
    // Going back to a recorded step still shows it as recorded.
    ["UnityHub", "UnityHub", ["UnityHub"], "finished"],
    // The closing page has no current step.
    ["SystemSetting", null, ["Appearance"], "pending"],
  ])("%s on %s with %j recorded is %s", (step, current, finished, expected) => {
    expect(stepState(step, current, finished)).toBe(expected);
  });
});

describe("Next", () => {
  it("records the step, then moves on, then starts the follow-up without waiting for it", async () => {
    const order: string[] = [];
    server.on("environment_finished_setup_page", (args) => {
      order.push(`record ${String(args.page)}`);
      return null;
    });
    let finishFollowUp!: () => void;
    const moved = await goNext({
      pageId: "UnityHub",
      nextPage: "/setup/project-path",
      navigate: (to) => order.push(`go ${to}`),
      onFinish: () => {
        order.push("follow-up");
        return new Promise<void>((resolve) => (finishFollowUp = resolve));
      },
    });
    expect(moved).toBe(true);
    await new Promise((r) => setTimeout(r, 0));
    expect(order).toEqual(["record UnityHub", "go /setup/project-path", "follow-up"]);
    finishFollowUp();
  });

  it("stays on the step when recording fails, and a failing follow-up is ignored", async () => {
    const navigations: string[] = [];
    server.on("environment_finished_setup_page", () => new CommandFailure({ type: "Unrecoverable", message: "disk full" }));
    expect(await goNext({ pageId: "Backups", nextPage: "/setup/finish", navigate: (to) => navigations.push(to) })).toBe(false);
    expect(navigations).toEqual([]);

    const moved = await goNext({
      pageId: null,
      nextPage: "/projects",
      navigate: (to) => navigations.push(to),
      onFinish: () => Promise.reject(new Error("ignored")),
    });
    expect(moved).toBe(true);
    expect(navigations).toEqual(["/projects"]);
    // The closing page records nothing.
    expect(server.messages("invoke").map((m) => m.command)).toEqual(["environment_finished_setup_page"]);
  });
});

let server: FakeServer;
beforeEach(() => {
  server = new FakeServer();
  server.connect();
  queryClient.clear();
});
