import { describe, expect, it, beforeEach, vi } from "vitest";
import { commands, invoke } from "@/lib/bindings";
import { listen } from "@/lib/events";
import { loadCode } from "@/lib/connection";
import { CONNECTION_LOST, GONE_AFTER_ATTEMPTS, GONE_AFTER_MS, PROGRAM_GONE, type Transport } from "@/lib/transport";
import { CommandFailure, FakeServer, settle } from "./fake-server";

let server: FakeServer;
let transport: Transport;

beforeEach(() => {
  server = new FakeServer();
  transport = server.connect();
});

const lastInvoke = () => server.messages("invoke").at(-1)!;

describe("command client", () => {
  it("sends each command by its name with its arguments under their keys, in the table's order", async () => {
    server.on("environment_projects", () => []);
    server.on("environment_create_project", () => "Successful");
    server.on("project_install_packages", () => ({}));
    server.on("project_set_unity_path", () => null);

    await commands.environmentProjects();
    expect(lastInvoke()).toMatchObject({ command: "environment_projects", args: {} });

    await commands.environmentCreateProject({
      basePath: "/home/u/Projects",
      projectName: "New Project",
      templateId: "com.kelvoran.brumo.blank",
      templateVersion: 3,
      unityVersion: "2022.3.22f1",
    });
    const args = lastInvoke().args as Record<string, unknown>;
    expect(Object.keys(args)).toEqual(["basePath", "projectName", "templateId", "templateVersion", "unityVersion"]);
    expect(args.templateVersion).toBe(3);

    await commands.projectInstallPackages({ projectPath: "/p", installs: [["com.example.tool", "1.2.3"]] });
    expect(lastInvoke().args).toEqual({ projectPath: "/p", installs: [["com.example.tool", "1.2.3"]] });

    await commands.projectSetUnityPath({ projectPath: "/p", unityPath: null });
    expect(lastInvoke().args).toEqual({ projectPath: "/p", unityPath: null });
  });

  it("sends a command's own keys alone, whatever else the object it is given holds", async () => {
    server.on("project_set_unity_path", () => null);
    const request = { projectPath: "/p", unityPath: "/unity", forget: true };
    await commands.projectSetUnityPath(request);
    expect(lastInvoke().args).toEqual({ projectPath: "/p", unityPath: "/unity" });
  });

  it("ignores what a function without arguments is called with, such as a query context", async () => {
    server.on("environment_projects", () => []);
    await (commands.environmentProjects as (...a: unknown[]) => Promise<unknown>)({ queryKey: ["environmentProjects"], signal: null });
    expect(lastInvoke().args).toEqual({});
  });

  it("resolves with the answer and rejects with the program's error as it is", async () => {
    const error = { type: "Localizable", id: "general:error:failed to create dir", args: { err: "denied" } };
    server.on("util_get_version", () => "1.1.10");
    server.on("util_open", () => new CommandFailure(error));
    await expect(commands.utilGetVersion()).resolves.toBe("1.1.10");
    await expect(commands.utilOpen({ path: "/x", ifNotExists: "CreateFolderIfNotExists" })).rejects.toEqual(error);
    await expect(invoke("no_such_command")).rejects.toBe("Command no_such_command not found");
  });

  it("queues calls made before the connection opened", async () => {
    const fresh = new FakeServer().on("environment_theme", () => "dark");
    fresh.connect();
    const answer = commands.environmentTheme(); // the socket is not open yet
    await expect(answer).resolves.toBe("dark");
  });
});

describe("lost connection", () => {
  it("fails pending calls, reconnects, renews subscriptions and tells its observers", async () => {
    const states: string[] = [];
    transport.onStateChange((s) => states.push(s));
    let reconnected = 0;
    transport.onReconnect(() => reconnected++);
    server.on("environment_wait_for_unity_hub_update", () => new Promise(() => {}));
    const seen: unknown[] = [];
    await listen("log", (e) => seen.push(e.payload));

    const pending = commands.environmentWaitForUnityHubUpdate();
    await settle();
    server.mode = "gone";
    server.dropAll();
    await expect(pending).rejects.toBe(CONNECTION_LOST);
    await expect(commands.environmentTheme()).rejects.toBe(CONNECTION_LOST);
    expect(transport.getState()).toBe("reconnecting");

    server.mode = "accept";
    await new Promise((r) => setTimeout(r, 20));
    await settle();
    expect(transport.getState()).toBe("open");
    expect(reconnected).toBe(1);
    expect(states).toEqual(["reconnecting", "open"]);
    server.emit("log", "after reconnect");
    expect(seen).toEqual(["after reconnect"]);
  });

  it("ends in 'restarted', trying nothing, without a session to sign in with", async () => {
    server.noSession = true;
    const page = server.connect();
    await settle();
    expect(page.getState()).toBe("restarted");
    await expect(commands.environmentTheme()).rejects.toBe(CONNECTION_LOST);
    await expect(page.startupScript()).resolves.toBeNull();
  });

  // Drops the connection with nothing answering; each reconnect attempt then
  // waits for the test.
  const goAway = async () => {
    await settle();
    server.held = true;
    server.mode = "gone";
    server.dropAll();
  };
  const attempts = async (count: number) => {
    for (let i = 0; i < count; i++) await server.step();
  };

  it.each([
    // [what, how long nothing answers, attempts, the state it shows]
    ["a short outage, however many attempts", GONE_AFTER_MS - 1, GONE_AFTER_ATTEMPTS * 4, "reconnecting"],
    ["a long outage with few attempts", GONE_AFTER_MS * 4, GONE_AFTER_ATTEMPTS - 1, "reconnecting"],
    ["a long outage with enough attempts", GONE_AFTER_MS, GONE_AFTER_ATTEMPTS, "gone"],
  ])("after %s shows %s", async (_what, downFor, tries, expected) => {
    await goAway();
    server.now = downFor;
    await attempts(tries);
    expect(transport.getState()).toBe(expected);
    expect(server.forgotten).toBe(expected === "gone");
  });

  // Whoever takes the port of a program that ended gets no sign-in, and the
  // page does not come back to it: the session is forgotten, every call and
  // every load of code fails, and the failed attempts stop.
  it.each([
    ["another listener whose hello proves nothing", "impostor", async () => {}],
    [
      "a program that has not answered for a while",
      "gone",
      async () => {
        server.now = GONE_AFTER_MS;
        await attempts(GONE_AFTER_ATTEMPTS);
      },
    ],
  ] as const)("gives up for good on %s", async (_what, mode, wait) => {
    const states: string[] = [];
    transport.onStateChange((s) => states.push(s));
    server.on("environment_theme", () => "dark");
    const loading = loadCode(async () => "code");
    await goAway();
    server.mode = mode;
    await wait();
    await attempts(1);
    expect(transport.getState()).toBe("gone");
    expect(states.at(-1)).toBe("gone");
    expect(server.forgotten).toBe(true);
    expect(server.messages("sign-in")).toHaveLength(1); // the first connection's only
    await expect(loading).resolves.toBe("code"); // asked for while the program was there
    await expect(loadCode(async () => "code")).rejects.toThrow(PROGRAM_GONE);
    await expect(commands.environmentTheme()).rejects.toBe(CONNECTION_LOST);

    const connects = server.connects;
    server.mode = "accept";
    server.held = false;
    await new Promise((r) => setTimeout(r, 20));
    expect(server.connects).toBe(connects);
    expect(transport.getState()).toBe("gone");
  });

  it("counts only attempts in a row that found no program proving itself", async () => {
    await goAway();
    server.now = GONE_AFTER_MS;
    await attempts(GONE_AFTER_ATTEMPTS - 1);
    server.mode = "busy"; // the program proves itself, but takes no more connections
    await attempts(1);
    server.now = 2 * GONE_AFTER_MS;
    server.mode = "gone";
    await attempts(GONE_AFTER_ATTEMPTS - 1);
    expect(transport.getState()).toBe("reconnecting");
    await attempts(1);
    expect(transport.getState()).toBe("gone");
  });

  it("ends an attempt whose listener never says hello, as a failed one", async () => {
    await goAway();
    server.now = GONE_AFTER_MS;
    server.mode = "silent";
    await attempts(1);
    expect(server.sockets.size).toBe(1);
    for (let i = 0; i < GONE_AFTER_ATTEMPTS; i++) {
      server.timeOut();
      await attempts(1);
    }
    expect(transport.getState()).toBe("gone");
    expect(server.messages("sign-in")).toHaveLength(1);
  });

  it("holds a load of code while the connection is down, and lets it go once the program is back", async () => {
    await goAway();
    let loaded = false;
    const loading = loadCode(async () => (loaded = true));
    await settle();
    expect(loaded).toBe(false);
    server.mode = "accept";
    await attempts(1);
    await loading;
    expect(loaded).toBe(true);
  });

  it("turns a failed load into an error of its own, never one the router reloads the page for", async () => {
    await settle();
    const missing = new TypeError("Failed to fetch dynamically imported module: http://127.0.0.1/assets/x.js");
    const failed = await loadCode(() => Promise.reject(missing)).catch((error: Error) => error);
    expect(failed).toBeInstanceOf(Error);
    expect(failed.message).toBe("a part of the page could not be loaded");
    expect(failed.cause).toBe(missing);
  });

  it("signs in before anything else leaves, and asks for the start-up script on the first connection only", async () => {
    const program = new FakeServer().on("environment_theme", () => "dark");
    const page = program.connect();
    const answer = commands.environmentTheme();
    await expect(page.startupScript()).resolves.toBe("globalThis.brumoGlobalInfo = {}");
    await expect(answer).resolves.toBe("dark");
    expect(program.received.slice(0, 2)).toEqual([
      { type: "sign-in", proof: "page:n1", startup: true },
      { type: "invoke", id: 1, command: "environment_theme", args: {} },
    ]);
    program.dropAll();
    await new Promise((r) => setTimeout(r, 20));
    await settle();
    expect(page.getState()).toBe("open");
    expect(program.messages("sign-in")).toEqual([
      { type: "sign-in", proof: "page:n1", startup: true },
      { type: "sign-in", proof: "page:n2" },
    ]);
  });
});

describe("the program's choosers", () => {
  // The program answers a chooser as cancelled when the connection showing it
  // drops, so the page must close it then, and must say again on the new
  // connection that it shows choosers.
  it("asks for choosers on every connection and closes those of a connection that dropped", async () => {
    const heard: string[] = [];
    await settle();
    const stop = transport.showDialogs((m) => heard.push(`${m.type} ${m.dialog}`));
    await settle();
    expect(server.messages("dialogs")).toHaveLength(1);
    const [socket] = server.sockets;
    socket.deliver({ type: "dialog", dialog: 1, kind: "pick_folder" });
    socket.deliver({ type: "dialog", dialog: 2, kind: "save_file" });
    socket.deliver({ type: "dialog-closed", dialog: 1 });

    server.dropAll();
    expect(heard).toEqual(["dialog 1", "dialog 2", "dialog-closed 1", "dialog-closed 2"]);
    await new Promise((r) => setTimeout(r, 20));
    await settle();
    expect(transport.getState()).toBe("open");
    expect(server.messages("dialogs")).toHaveLength(2);

    // A page that stopped showing choosers answers one it is sent with a cancel.
    stop();
    [...server.sockets][0].deliver({ type: "dialog", dialog: 3, kind: "pick_file" });
    expect(server.messages("dialog-answer").at(-1)).toMatchObject({ dialog: 3, paths: null });
    expect(heard).toHaveLength(4);
  });
});

describe("event bridge", () => {
  it("delivers events after the subscription is in place and stops after unsubscribing", async () => {
    const seen: unknown[] = [];
    const unlisten = await listen("projects-updated", (e) => seen.push(e.payload));
    server.emit("projects-updated", { path: "/a" });
    unlisten();
    await settle();
    server.emit("projects-updated", { path: "/b" });
    expect(seen).toEqual([{ path: "/a" }]);
    expect(server.messages("unlisten")).toEqual([{ type: "unlisten", event: "projects-updated" }]);
  });

  it("delivers the events of one message that holds several in order, each to its subscribers, whatever one of them does", async () => {
    const seen: unknown[] = [];
    const failed = vi.spyOn(console, "error").mockImplementation(() => {});
    await listen("log", (e) => {
      if (e.payload === "bad") throw new Error("a faulty handler");
      seen.push(["log", e.payload]);
    });
    await listen("async_call:1_a:progress", (e) => seen.push(["progress", e.payload]));
    const [socket] = server.sockets;
    const event = (name: string, payload: unknown) => ({ type: "event", event: name, payload });
    socket.deliver([
      event("async_call:1_a:progress", 1),
      event("log", "bad"),
      event("not-listened", 0),
      event("log", "after"),
      event("async_call:1_a:progress", 2),
    ]);
    expect(seen).toEqual([
      ["progress", 1],
      ["log", "after"],
      ["progress", 2],
    ]);
    expect(failed).toHaveBeenCalledTimes(1);
    failed.mockRestore();
  });

  it("keeps the program's subscription while another local subscriber remains", async () => {
    const a: unknown[] = [];
    const b: unknown[] = [];
    const stopA = await listen("log", (e) => a.push(e.payload));
    await listen("log", (e) => b.push(e.payload));
    stopA();
    await settle();
    server.emit("log", 1);
    expect(a).toEqual([]);
    expect(b).toEqual([1]);
    expect(server.messages("unlisten")).toEqual([]);
  });
});
