import { describe, expect, it, beforeEach } from "vitest";
import { commands } from "@/lib/bindings";
import { CANCELLED, callAsyncCommand, makeChannelName } from "@/lib/call-async-command";
import { FakeServer, CommandFailure, settle } from "./fake-server";

let server: FakeServer;

beforeEach(() => {
  server = new FakeServer();
  server.connect();
});

const channelOf = (args: Record<string, unknown>) => args.channel as string;

describe("streamed commands", () => {
  it("subscribes to the channel's three events before it calls the command", async () => {
    let listenedBeforeCall: string[] = [];
    server.on("project_create_backup", (args, s) => {
      listenedBeforeCall = s.messages("listen").map((m) => m.event as string);
      const channel = channelOf(args);
      setTimeout(() => {
        s.emit(`${channel}:progress`, { proceed: 1, total: 2 });
        s.emit(`${channel}:finished`, { type: "Success", value: "done" });
      }, 0);
      return { type: "Started" };
    });
    const progress: unknown[] = [];
    const [, result] = callAsyncCommand(commands.projectCreateBackup, { projectPath: "/p" }, (p) => progress.push(p));
    await expect(result).resolves.toBe("done");
    const channel = listenedBeforeCall[0].replace(/:progress$/, "");
    expect(listenedBeforeCall).toEqual([`${channel}:progress`, `${channel}:finished`, `${channel}:cancelled`]);
    expect(progress).toEqual([{ proceed: 1, total: 2 }]);
    await settle();
    expect(server.messages("unlisten")).toHaveLength(3);
  });

  it("finishes at once on a Result answer, without progress and without subscriptions left", async () => {
    server.on("environment_copy_project_for_migration", () => ({ type: "Result", value: "/copy" }));
    const progress: unknown[] = [];
    const [, result] = callAsyncCommand(commands.environmentCopyProjectForMigration, { sourcePath: "/p" }, (p) => progress.push(p));
    await expect(result).resolves.toBe("/copy");
    await settle();
    expect(progress).toEqual([]);
    expect(server.messages("unlisten")).toHaveLength(3);
  });

  it("rejects with the failure's CommandError itself, and with a refused call's error", async () => {
    const failure = { type: "Unrecoverable", message: "disk full" };
    server.on("project_create_backup", (args, s) => {
      setTimeout(() => s.emit(`${channelOf(args)}:finished`, { type: "Failed", value: failure }), 0);
      return { type: "Started" };
    });
    const [, failed] = callAsyncCommand(commands.projectCreateBackup, { projectPath: "/p" }, () => {});
    await expect(failed).rejects.toEqual(failure);

    server.on("environment_copy_project", () => new CommandFailure({ type: "Unrecoverable", message: "no source" }));
    const [, refused] = callAsyncCommand(commands.environmentCopyProject, { sourcePath: "/a", newPath: "/b" }, () => {});
    await expect(refused).rejects.toEqual({ type: "Unrecoverable", message: "no source" });
  });

  it("delivers a cancel asked for before the command was sent, right after the call", async () => {
    let channel = "";
    server.on("project_create_backup", (args) => {
      channel = channelOf(args);
      return { type: "Started" };
    });
    const [cancel, result] = callAsyncCommand(commands.projectCreateBackup, { projectPath: "/p" }, () => {});
    const cancelled = cancel(); // still subscribing: nothing was sent yet
    await cancelled;
    const order = server.received.map((m) => m.type);
    expect(order.indexOf("emit")).toBeGreaterThan(order.indexOf("invoke"));
    expect(server.emitted).toEqual([{ event: `${channel}:cancel`, payload: {} }]);
    server.emit(`${channel}:cancelled`, null);
    await expect(result).resolves.toBe(CANCELLED);
  });

  it("ignores a cancel and later events after the finish", async () => {
    let channel = "";
    server.on("project_create_backup", (args, s) => {
      channel = channelOf(args);
      setTimeout(() => s.emit(`${channel}:finished`, { type: "Success", value: 1 }), 0);
      return { type: "Started" };
    });
    const [cancel, result] = callAsyncCommand(commands.projectCreateBackup, { projectPath: "/p" }, () => {});
    await expect(result).resolves.toBe(1);
    await cancel();
    server.emit(`${channel}:cancelled`, null);
    await expect(result).resolves.toBe(1);
  });

  it("gives two calls of the same millisecond different channels", () => {
    const now = 1_700_000_000_000;
    const a = makeChannelName(now, 0.123456789);
    const b = makeChannelName(now, 0.987654321);
    expect(a).toMatch(/^async_call:1700000000000_[0-9a-z]+$/);
    expect(a).not.toBe(b);
  });
});
