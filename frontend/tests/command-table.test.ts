// The client's commands against the program's command table: the same
// names, and each one's arguments under the same keys in the same order.
import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { commands } from "@/lib/bindings";
import { FakeServer } from "./fake-server";

function programTable(): [string, string[]][] {
  const source = readFileSync(join(process.cwd(), "../app/commands/command_table.cpp"), "utf-8");
  const rows: [string, string[]][] = [];
  for (const m of source.matchAll(/command\("([a-z0-9_]+)",\s*RunMode::\w+,\s*\{((?:[^{}]|\{[^{}]*\})*)\}\)/g)) {
    rows.push([m[1], [...m[2].matchAll(/\{"(\w+)"/g)].map((k) => k[1])]);
  }
  return rows;
}

describe("command table", () => {
  it("matches the program's, name for name and key for key", async () => {
    const server = new FakeServer();
    server.connect();
    const table = programTable();
    expect(table).toHaveLength(101);
    const clientNames = Object.keys(commands);
    for (const [index, [name, keys]] of table.entries()) {
      const clientName = name.replace(/_([a-z0-9])/g, (_, c: string) => c.toUpperCase());
      expect(clientNames[index], name).toBe(clientName);
      server.on(name, () => null);
      const fn = (commands as Record<string, (...a: unknown[]) => Promise<unknown>>)[clientName];
      await fn(...keys.map((k) => `value of ${k}`));
      const sent = server.messages("invoke").at(-1)!;
      expect(sent.command).toBe(name);
      expect(Object.keys(sent.args as object), name).toEqual(keys);
    }
  });
});
