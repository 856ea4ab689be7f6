// The session as another local server, or a process that holds connections
// open, would meet it: in Chromium against the program's server with its
// stand-in commands.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { createServer, request } from "node:http";
import { connect } from "node:net";
import { once } from "node:events";
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { join } from "node:path";
import {
  PATIENCE_MS,
  invokeCommand,
  launchBrowser,
  makeHome,
  openProgram,
  startProgram,
  startRealProgram,
  toastDrawn,
} from "./harness.mjs";
import { seedProject } from "./program-fixtures.mjs";

const english = JSON.parse(readFileSync(new URL("../src/locales/en.json", import.meta.url), "utf-8"));
// A translation as the page shows it: its tags drawn, not written.
const plainText = (text) => text.replace(/<[^>]+>/g, "");
const root = process.getuid?.() === 0;

let browser;
let program;
before(async () => {
  browser = await launchBrowser();
  program = await startProgram();
});
after(async () => {
  await program?.stop();
  await browser?.close();
});

const tokenOf = (program) => new URL(program.authUrl).searchParams.get("token");

// Another server on 127.0.0.1, as any local program could run, whose page the
// user's browser visits: it records everything the browser sends it.
async function startOtherServer() {
  const requests = [];
  const server = createServer((req, res) => {
    requests.push({ url: req.url, headers: req.headers });
    if (req.url === "/") {
      res.writeHead(200, { "content-type": "text/html" });
      res.end(
        '<!doctype html><title>other</title><img src="/pixel.png"><link rel="icon" href="/favicon.ico">' +
          '<script>fetch("/probe", { credentials: "include" }).finally(() => { document.title = "done"; });</script>',
      );
      return;
    }
    res.writeHead(404);
    res.end();
  });
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  return { requests, origin: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

// Tries to open the program's WebSocket with our Host and Origin and the
// given extra headers, as a local process can; the answer's status.
function tryUpgrade(program, headers) {
  const { hostname, port } = new URL(program.origin);
  return new Promise((resolve, reject) => {
    const upgrade = request({
      host: hostname,
      port,
      path: "/ipc",
      headers: {
        Connection: "Upgrade",
        Upgrade: "websocket",
        "Sec-WebSocket-Version": "13",
        "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==",
        Origin: program.origin,
        ...headers,
      },
    });
    upgrade.on("upgrade", (res, socket) => {
      socket.destroy();
      resolve(res.statusCode);
    });
    upgrade.on("response", (res) => {
      res.resume();
      resolve(res.statusCode);
    });
    upgrade.on("error", reject);
    upgrade.end();
  });
}

// Another user's server on `port` (impostor-server.mjs), as a process of its
// own: what the browser sends it, as it comes.
async function startImpostor(port) {
  const script = fileURLToPath(new URL("./impostor-server.mjs", import.meta.url));
  // As another user where the test may become one, as the program's port is
  // anyone's to take once the program has ended.
  const user = root ? { uid: 65534, gid: 65534 } : {};
  const child = spawn(process.execPath, [script, String(port)], { ...user, cwd: "/", stdio: ["pipe", "pipe", "inherit"] });
  const seen = [];
  const waiters = new Set();
  const wake = () => {
    for (const waiter of [...waiters]) waiter();
  };
  createInterface({ input: child.stdout }).on("line", (line) => {
    seen.push(JSON.parse(line));
    wake();
  });
  child.on("exit", wake);
  const waitFor = (predicate) =>
    new Promise((resolve, reject) => {
      const guard = setTimeout(() => check(new Error(`the impostor saw ${JSON.stringify(seen)}`)), PATIENCE_MS);
      const check = (failure) => {
        const found = seen.find(predicate);
        const ended = child.exitCode !== null || child.signalCode !== null;
        if (!found && !ended && !failure) return;
        waiters.delete(check);
        clearTimeout(guard);
        if (found) resolve(found);
        else reject(failure ?? new Error(`the impostor ended; it saw ${JSON.stringify(seen)}`));
      };
      waiters.add(() => check());
      check();
    });
  await waitFor((entry) => entry === "listening");
  return {
    seen,
    waitFor,
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const exit = once(child, "exit");
      child.stdin.end();
      await exit;
    },
  };
}

describe("a tab whose program has gone", () => {
  it("shows whoever takes the port next nothing of its session, runs none of its code, says the program is gone and forgets the session", async () => {
    const program = await startProgram();
    const token = tokenOf(program);
    const port = Number(new URL(program.origin).port);
    let impostor;
    try {
      const { context, page } = await openProgram(browser, program);
      // The page's clock is the test's.
      await page.clock.install();
      await page.goto(`${program.origin}/projects/`);
      await page.locator('tr[data-project-path="/harness/Fresh"]').waitFor();

      await program.stop();
      await page.locator('[data-connection-state="reconnecting"]').waitFor();
      // The port is free for another only once the program's last connections
      // have timed out, a minute later; the page's time stands still until the
      // other server is there, so that it comes back to the port then.
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1500);
      // The keyboard still reaches the page under the overlay: the user opens
      // a page whose code has not been loaded yet.
      await page.getByRole("button", { name: "Settings", exact: true }).focus();
      await page.keyboard.press("Enter");

      impostor = await startImpostor(port);
      const gone = page.locator('[data-connection-state="gone"]');
      for (let seconds = 0; seconds < 120 && !(await gone.isVisible()); seconds += 1) await page.clock.fastForward(1000);

      // The page did reach it, offering a nonce of its own and nothing else.
      const upgrades = impostor.seen.filter((entry) => entry.kind === "upgrade");
      assert.ok(upgrades.length > 0, JSON.stringify(impostor.seen));
      for (const { headers } of upgrades) assert.match(headers["sec-websocket-protocol"], /^quelb, quelb-hello\.[0-9a-f]{64}$/);
      for (const entry of impostor.seen) assert.ok(!JSON.stringify(entry).includes(token), JSON.stringify(entry));
      // Nothing was said on its WebSocket: no sign-in, no call.
      assert.deepEqual(
        impostor.seen.filter((entry) => entry.kind === "frame"),
        [],
      );
      // None of its scripts was asked for, and none ran.
      const scripts = impostor.seen.filter(
        (entry) => entry.kind === "request" && /\.m?js$/.test(new URL(entry.url, program.origin).pathname),
      );
      assert.deepEqual(scripts, []);
      assert.deepEqual(
        impostor.seen.filter((entry) => entry.kind === "ran"),
        [],
      );
      assert.equal(await page.getByRole("heading", { name: "Appearance" }).count(), 0);
      assert.equal(await gone.innerText(), plainText(english["general:connection:gone"]));
      assert.equal(await page.evaluate(() => sessionStorage.getItem("quelb-session")), null);

      // It tries no more: in ten minutes of its time, no new connection.
      const attempts = upgrades.length;
      await page.clock.fastForward(10 * 60_000);
      // Reloaded by the user, the tab shows whatever is on the port now, which
      // finds nothing of the session in the tab.
      await page.reload();
      const ran = await impostor.waitFor((entry) => entry.kind === "ran");
      assert.deepEqual(JSON.parse(ran.storage), {});
      assert.equal(impostor.seen.filter((entry) => entry.kind === "upgrade").length, attempts);
      await context.close();
    } finally {
      await impostor?.stop();
      await program.stop();
    }
  });
});

describe("a tab the browser restores after its program has gone", () => {
  // The browser keeps a tab's address and its session storage to restore
  // them: the restored tab asks whoever holds the port then for its address,
  // and that one's page reads the storage, the secret included. Neither holds
  // anything of the user's texts, nor anything made from them that the secret
  // would let a guess be tested against: beside the secret the tab keeps only
  // names the program handed out at random, which a later run of the program
  // does not know either.
  it("keeps beside the secret only names the program handed out, which no later run knows", async () => {
    const home = makeHome();
    const project = seedProject(join(home.home, "Projects", "Secret Island"));
    const missing = join(home.home, "Projects", "Sunken Secret Harbour");
    home.setDialogAnswers([project]);
    const expectedErrors = ["fetching remote repo: Unable to download from servers", "Sunken Secret Harbour"];
    const program = await startRealProgram(home, { expectedErrors });
    const port = Number(new URL(program.origin).port);
    let impostor;
    let later;
    try {
      const { context, page } = await openProgram(browser, program);
      assert.equal(await invokeCommand(page, "environment_add_project_with_picker"), "Successful");
      await page.goto(`${program.origin}/projects/`);
      await page.locator(`tr[data-project-path="${project}"]`).getByRole("button", { name: "Manage" }).click();
      await page.getByText("Secret Island", { exact: true }).waitFor();
      // Reloaded while the program runs, the address still finds its project.
      await page.reload();
      await page.getByText("Secret Island", { exact: true }).waitFor();
      // An error of the program's whose text names a folder of the user's.
      await invokeCommand(page, "project_details", { projectPath: missing }).catch(() => {});
      await toastDrawn(page, "Sunken Secret Harbour");
      const sunken = (await invokeCommand(page, "util_get_log_entries")).find((entry) => entry.message.includes("Sunken"));
      await page.waitForFunction((id) => JSON.parse(sessionStorage.getItem("log_toasts_shown") ?? "[]").includes(id), sunken.id);
      const address = page.url();
      const storage = await page.evaluate(() => ({ ...sessionStorage }));

      // What the tab keeps: the secret; the ids the program gave the entries
      // it toasted; in its address, the name the program gave the project's
      // path.
      assert.deepEqual(Object.keys(storage).sort(), ["log_toasts_shown", "quelb-session"]);
      assert.equal(storage["quelb-session"], tokenOf(program));
      const errors = (await invokeCommand(page, "util_get_log_entries")).filter((entry) => entry.level === "Error");
      const shown = JSON.parse(storage.log_toasts_shown);
      assert.ok(
        shown.every((id) => errors.some((entry) => entry.id === id)),
        `${JSON.stringify(shown)} beside ${JSON.stringify(errors)}`,
      );
      const search = new URL(address).searchParams;
      assert.deepEqual([...search.keys()], ["project"]);
      assert.equal(search.get("project"), await invokeCommand(page, "project_address", { projectPath: project }));
      await context.close();
      await program.stop();

      impostor = await startImpostor(port);
      const restored = await browser.newContext();
      await restored.addInitScript((saved) => {
        for (const [key, value] of Object.entries(saved)) sessionStorage.setItem(key, value);
      }, storage);
      await (await restored.newPage()).goto(address);
      const ran = await impostor.waitFor((entry) => entry.kind === "ran");
      await restored.close();
      const seen = JSON.stringify(impostor.seen);
      for (const secret of ["Secret", "Sunken", home.home, encodeURIComponent(home.home)]) {
        assert.ok(!seen.includes(secret), `the port's new holder read ${JSON.stringify(secret)}: ${seen}`);
      }
      assert.deepEqual(JSON.parse(ran.storage), storage);
      await impostor.stop();
      impostor = undefined;

      // The user starts the program again and signs the restored tab in: the
      // old address names no project of this run, and leads to the list.
      later = await startRealProgram(home, { expectedErrors });
      const tab = await browser.newContext();
      await tab.addInitScript((shown) => {
        if (sessionStorage.getItem("log_toasts_shown") === null) sessionStorage.setItem("log_toasts_shown", shown);
      }, storage.log_toasts_shown);
      const again = await tab.newPage();
      await again.goto(later.authUrl);
      await again.goto(`${later.origin}/projects/manage/?${search}`);
      await again.waitForURL((url) => url.pathname.startsWith("/projects") && !url.pathname.startsWith("/projects/manage"));
      await again.locator(`tr[data-project-path="${project}"]`).waitFor();
      await tab.close();
    } finally {
      await impostor?.stop();
      await later?.stop();
      await program.stop();
      home.remove();
    }
  });
});

describe("the session", () => {
  it("reaches no other server on 127.0.0.1 that the browser visits", async () => {
    const other = await startOtherServer();
    try {
      const { context, page } = await openProgram(browser, program);
      await page.goto(`${program.origin}/projects/`);
      await page.locator('tr[data-project-path="/harness/Fresh"]').waitFor();
      // The other server's page, in the same tab and in a new one.
      await page.goto(other.origin);
      await page.waitForFunction(() => document.title === "done");
      const second = await context.newPage();
      await second.goto(other.origin);
      await second.waitForFunction(() => document.title === "done");
      await context.close();

      const token = tokenOf(program);
      assert.ok(other.requests.some((r) => r.url === "/pixel.png"));
      for (const { url, headers } of other.requests) {
        assert.ok(!JSON.stringify({ url, headers }).includes(token), `${url} carried the token`);
        // Whatever the browser sent along opens nothing.
        const carried = Object.fromEntries(Object.entries(headers).filter(([name]) => !["host", "connection", "upgrade"].includes(name)));
        assert.equal(await tryUpgrade(program, carried), 403, `${url}: ${JSON.stringify(headers)}`);
      }
    } finally {
      other.close();
    }
  });

  it("takes the token out of the address, keeps it over a reload, and gives it to no new tab", async () => {
    const { context, page, problems } = await openProgram(browser, program);
    assert.equal(page.url(), `${program.origin}/`);
    await page.goto(`${program.origin}/projects/`);
    await page.locator('tr[data-project-path="/harness/Fresh"]').waitFor();
    await page.reload();
    await page.locator('tr[data-project-path="/harness/Fresh"]').waitFor();
    assert.deepEqual(problems, []);

    // A new tab without the program's address has no session.
    const other = await context.newPage();
    await other.goto(`${program.origin}/projects/`);
    await other.locator('[data-connection-state="restarted"]').waitFor();
    assert.equal(await other.locator('tr[data-project-path="/harness/Fresh"]').count(), 0);
    await context.close();
  });

  // The printed address opens the page, whose WebSocket signs in and lists the projects.
  const signsInAndShowsTheProjects = async () => {
    const { context, page, problems } = await openProgram(browser, program);
    await page.goto(`${program.origin}/projects/`);
    await page.locator('tr[data-project-path="/harness/Fresh"]').waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  };

  it("loads the page and connects while idle connections hold every place they may", async () => {
    const { hostname, port } = new URL(program.origin);
    const stalled = [];
    try {
      // Far more than the budget of connections that have not signed in, each
      // one starting a request it never finishes.
      for (let i = 0; i < 64; i++) {
        const socket = connect({ host: hostname, port: Number(port) });
        socket.on("error", () => {});
        await once(socket, "connect");
        socket.write("GET / HTTP/1.1\r\n");
        stalled.push(socket);
      }
      await signsInAndShowsTheProjects();
    } finally {
      for (const socket of stalled) socket.destroy();
    }
  });

  // Another user's process opens thousands of connections a second and holds
  // the newest few hundred without a word; the user's own connections have a
  // budget it cannot reach. Not faster than the server accepts: a full accept
  // queue would only hold the page's connection back until its request is
  // there.
  const skip = !root && "becoming another user needs root";
  it("loads the page and connects while another user floods the server with connections", { skip }, async () => {
    const { hostname, port } = new URL(program.origin);
    const flood = spawn(
      process.execPath,
      [
        "-e",
        `
      const net = require("node:net");
      const held = [];
      setInterval(() => {
        for (let i = 0; i < 4; i++) {
          const socket = net.connect({ host: process.argv[1], port: Number(process.argv[2]) });
          socket.on("error", () => {});
          held.push(socket);
          if (held.length > 256) held.shift().destroy();
        }
      }, 1);`,
        hostname,
        port,
      ],
      { uid: 65534, gid: 65534, cwd: "/", stdio: "ignore" },
    );
    try {
      await new Promise((resolve) => setTimeout(resolve, 500));
      assert.equal(flood.exitCode, null, "the flood runs");
      await signsInAndShowsTheProjects();
    } finally {
      flood.kill("SIGKILL");
    }
  });
});
