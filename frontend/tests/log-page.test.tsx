import { beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import type { LogEntry, LogLevel } from "@/lib/bindings-types";
import { queryClient } from "@/lib/query-client";
import { appendLogEntries, Page as LogsPage, filterLogEntries, setAutoScroll, toggledLevels } from "@/pages/log";
import { FakeServer } from "./fake-server";

let logged = 0;
const entry = (message: string, level: LogLevel = "Info", target = "quelb::x"): LogEntry => ({
  time: "2026-01-02T03:04:05.000006+09:00",
  level,
  target,
  message,
  gui_toast: null,
  id: `run-${++logged}`,
});

describe("log entries", () => {
  it("searches messages only, in any letter case, and shows only the chosen levels", () => {
    const list = [
      entry("An Error happened"),
      entry("fine", "Info", "error::target"),
      entry("trace error", "Trace"),
      entry("debug error", "Debug"),
    ];
    expect(filterLogEntries(list, "ERROR", ["Info", "Warn", "Error", "Debug"]).map((e) => e.message)).toEqual([
      "An Error happened",
      "debug error",
    ]);
    expect(filterLogEntries(list, "", [])).toEqual([]);
  });

  it("appends live entries at the end, as many as come, to a list that may be absent", () => {
    let list: LogEntry[] | undefined;
    for (let i = 0; i < 6000; i += 2) list = appendLogEntries(list, [entry(`m${i}`), entry(`m${i + 1}`)]);
    expect(list!.length).toBe(6000);
    expect([list![0].message, list![1].message, list![5999].message]).toEqual(["m0", "m1", "m5999"]);
  });

  it("appends a level turned on again at the end", () => {
    expect(toggledLevels(toggledLevels(["Debug", "Error", "Warn", "Info"], "Debug"), "Debug")).toEqual(["Error", "Warn", "Info", "Debug"]);
  });
});

describe("log page", () => {
  let server: FakeServer;
  let releaseLevels: () => void;
  beforeEach(() => {
    server = new FakeServer();
    server.connect();
    queryClient.clear();
    sessionStorage.clear();
    const levelsRead = new Promise<void>((resolve) => (releaseLevels = resolve));
    server
      .on("util_get_log_entries", () => [entry("first\nsecond\nthird"), entry("one\ntwo", "Warn"), entry("hidden trace", "Trace")])
      .on("environment_logs_level", () => levelsRead.then(() => ["Info", "Warn", "Error"]))
      .on("environment_set_logs_level", () => null);
  });

  function renderPage() {
    return render(
      <QueryClientProvider client={queryClient}>
        <LogsPage />
      </QueryClientProvider>,
    );
  }

  it("stores a level toggled while the stored levels are read as that level alone, then shows and follows the log", async () => {
    renderPage();
    fireEvent.keyDown(screen.getByRole("button", { name: "Logs Level Filter" }), { key: "Enter" });
    const debug = await screen.findByRole("menuitemcheckbox", { name: "Debug" });
    expect(debug.getAttribute("aria-checked")).toBe("false");
    await act(async () => fireEvent.click(debug));
    await waitFor(() => expect(server.messages("invoke").some((m) => m.command === "environment_set_logs_level")).toBe(true));
    expect(server.messages("invoke").find((m) => m.command === "environment_set_logs_level")!.args).toEqual({ logsLevel: ["Debug"] });
    await act(async () => releaseLevels());

    // Three lines fold under the first; two lines show whole; Trace never shows.
    await screen.findByText("first");
    expect(document.querySelector("details summary")!.textContent).toBe("first...");
    expect(document.querySelector("[data-log-level=Warn] td:nth-child(3)")!.textContent).toBe("one\ntwo");
    expect(screen.queryByText("hidden trace")).toBeNull();

    // Live entries join the end in the order they came.
    await act(async () => {
      server.emit("log", entry("live entry", "Error"));
      server.emit("log", entry("next live entry"));
    });
    await screen.findByText("next live entry");
    const messages = [...document.querySelectorAll("tr[data-log-level] td:nth-child(3)")].map((cell) => cell.textContent);
    expect(messages.slice(-2)).toEqual(["live entry", "next live entry"]);
  });

  // The program's side: its recent entries, and an entry logged as the page
  // opens, which the program keeps and sends live at moments the case picks.
  const shownMessages = () => [...document.querySelectorAll("tr[data-log-level] td:nth-child(3)")].map((cell) => cell.textContent);
  // Sends in a message of its own after the next answer, as the program's
  // next frame on the connection: the page has taken the answer in by then.
  function sendAfterNextAnswer(send: () => void): Promise<void> {
    const [socket] = server.sockets;
    const deliver = socket.deliver.bind(socket);
    return new Promise((sent) => {
      socket.deliver = (message) => {
        deliver(message);
        if ((message as { type?: string }).type !== "ok") return;
        socket.deliver = deliver;
        setTimeout(() => {
          send();
          sent();
        });
      };
    });
  }
  it.each([
    ["logged just after the list is read, sent before its answer", "after read", "before answer"],
    ["logged just after the list is read, sent after its answer", "after read", "after answer"],
    ["logged just before the list is read, sent after its answer", "before read", "after answer"],
    ["logged just before the list is read, sent before its answer", "before read", "before answer"],
  ] as const)("shows an entry %s, once", async (_case, logged, sent) => {
    const kept = [entry("older entry")];
    const between = entry("logged as the page opens");
    let sentLive: Promise<void> | null = null;
    server.on("util_get_log_entries", (_args, program) => {
      if (logged === "before read") kept.push(between);
      const answer = [...kept];
      if (logged === "after read") kept.push(between);
      if (sent === "before answer") program.emit("log", between);
      else sentLive = sendAfterNextAnswer(() => program.emit("log", between));
      return answer;
    });
    releaseLevels();
    renderPage();
    await screen.findByText("older entry");
    await act(async () => {
      await sentLive;
    });
    // An entry logged later shows after the one logged between.
    await act(async () => server.emit("log", entry("later entry")));
    await screen.findByText("later entry");
    expect(shownMessages()).toEqual(["older entry", "logged as the page opens", "later entry"]);
  });

  it("reads auto-scroll from session storage, on when unset", () => {
    renderPage();
    const button = screen.getByRole("button", { name: "Toggle Auto Scroll" });
    expect(button.getAttribute("aria-pressed")).toBe("true");
    act(() => setAutoScroll(false));
    expect(button.getAttribute("aria-pressed")).toBe("false");
    expect(sessionStorage.getItem("logs_auto_scroll")).toBe("false");
  });
});
