// Rules about the source itself.
import { describe, expect, it } from "vitest";
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";

function files(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? files(path) : [path];
  });
}

describe("source rules", () => {
  it("never writes HTML from a string: texts become elements, values stay text", () => {
    const offenders = files(join(process.cwd(), "src"))
      .filter((f) => /\.(tsx?|jsx?)$/.test(f))
      .filter((f) =>
        /dangerouslySetInnerHTML|\.innerHTML\s*=|\.outerHTML\s*=|insertAdjacentHTML|document\.write/.test(readFileSync(f, "utf-8")),
      );
    expect(offenders).toEqual([]);
  });
});
