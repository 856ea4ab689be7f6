// The real program's test-hooks build, headless, in a home of its own: every
// folder it writes lies under one temporary directory, the native dialogs are
// answered from a script, and a restart keeps the same home.
import { spawn } from "node:child_process";
import { once } from "node:events";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

export class ProgramHome {
  constructor() {
    this.root = mkdtempSync(join(tmpdir(), "quelb-e2e-"));
    this.home = join(this.root, "home");
    this.data = join(this.root, "data");
    this.config = join(this.root, "config");
    this.runtime = join(this.root, "runtime");
    for (const dir of [this.home, this.data, this.config, this.runtime]) mkdirSync(dir, { recursive: true, mode: 0o700 });
    this.answers = join(this.root, "dialog-answers");
    this.dialogLog = join(this.root, "dialog-log");
    writeFileSync(this.answers, "");
  }

  // The data folder the program shares with its peer.
  get vpmHome() {
    return join(this.data, "DEZavuVereridAvudavodi");
  }

  // The answers of the native dialogs, one path (or "cancel") each, read by
  // the program when it starts.
  setDialogAnswers(answers) {
    writeFileSync(this.answers, answers.map((a) => `${a}\n`).join(""));
  }

  remove() {
    rmSync(this.root, { recursive: true, force: true });
  }
}

export async function startRealProgram(home, args = []) {
  const binary = process.env.QUELB_PROGRAM;
  if (!binary) throw new Error("QUELB_PROGRAM names the program's test-hooks build");
  const child = spawn(binary, ["--headless", ...args], {
    stdio: ["ignore", "pipe", "inherit"],
    env: {
      ...process.env,
      HOME: home.home,
      XDG_DATA_HOME: home.data,
      XDG_CONFIG_HOME: home.config,
      XDG_RUNTIME_DIR: home.runtime,
      DISPLAY: "",
      WAYLAND_DISPLAY: "",
      QUELB_TEST_DIALOG_ANSWERS: home.answers,
      QUELB_TEST_DIALOG_LOG: home.dialogLog,
    },
  });
  const lines = [];
  const waiters = [];
  createInterface({ input: child.stdout }).on("line", (line) => {
    lines.push(line);
    for (const w of [...waiters]) w();
  });
  const deadline = Date.now() + 20_000;
  let first;
  while (!(first = lines.find((l) => l.startsWith("QUELB: ")))) {
    if (child.exitCode !== null) throw new Error(`the program ended with ${child.exitCode}`);
    if (Date.now() > deadline) throw new Error(`the program printed no address; it printed ${JSON.stringify(lines)}`);
    await new Promise((resolve) => {
      waiters.push(resolve);
      setTimeout(resolve, 100);
    });
  }
  const authUrl = first.slice("QUELB: ".length);
  return {
    authUrl,
    origin: new URL(authUrl).origin,
    async stop() {
      if (child.exitCode !== null) return;
      child.kill("SIGTERM");
      await once(child, "exit");
    },
  };
}
