#!/usr/bin/env node
// Checks the imports of the front end (frontend/src), run by `make test`:
//   - they point one way: main.tsx -> router.tsx -> pages/ -> components/ -> lib/.
//       lib/         imports only lib/ and locales/ (the part without markup)
//       components/  imports only components/, lib/ and locales/
//       pages/       imports only components/, lib/ and locales/; no page imports another
//       router.tsx   alone imports pages/; only main.tsx imports the router
//     A type-only import counts as well: it ties the files as much as a value does.
//   - no file reaches itself through its imports (a circle), whatever the folders.
//
// Imports are read by TypeScript's own scanner (static, dynamic and re-exports),
// from the typescript package the front end installs.
//
// Usage: check-frontend-imports.mjs [root]   (default: the repository this script is in)
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(process.argv[2] ?? join(here, ".."));
const src = join(root, "frontend", "src");

let ts;
try {
  ts = createRequire(join(here, "..", "frontend", "package.json"))("typescript");
} catch {
  console.error("check-frontend-imports: typescript is not installed: run scripts/install-deps.sh");
  process.exit(2);
}

const SOURCE = /\.(ts|tsx|mts|js|jsx|mjs)$/;
const RESOLVED_EXTENSIONS = ["", ".ts", ".tsx", ".mts", ".js", ".jsx", ".mjs", ".json", "/index.ts", "/index.tsx"];

function sourceFiles(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return SOURCE.test(name) && !name.endsWith(".d.ts") ? [path] : [];
  });
}

// The file under src/ an import names, or null for a package or a virtual module.
function resolveImport(from, name) {
  let base;
  if (name.startsWith("@/")) base = join(src, name.slice(2));
  else if (name.startsWith("./") || name.startsWith("../")) base = resolve(dirname(from), name);
  else return null;
  for (const extension of RESOLVED_EXTENSIONS) {
    const candidate = base + extension;
    if (existsSync(candidate) && statSync(candidate).isFile()) return candidate;
  }
  return base;
}

// The layer of a file, by its path below src/.
function layerOf(path) {
  const rel = relative(src, path);
  if (rel === "main.tsx") return "main";
  if (rel === "router.tsx") return "router";
  const top = rel.includes("/") ? rel.slice(0, rel.indexOf("/")) : "";
  return ["pages", "components", "lib", "locales"].includes(top) ? top : "other";
}

const allowed = {
  main: ["router", "components", "lib", "locales", "other"],
  router: ["pages", "components", "lib", "locales", "other"],
  pages: ["components", "lib", "locales", "other"],
  components: ["components", "lib", "locales", "other"],
  lib: ["lib", "locales", "other"],
  locales: [],
  other: ["lib", "locales", "other"],
};

const show = (path) => relative(root, path);
const describe = (layer) => (["main", "router"].includes(layer) ? `${layer}.tsx` : `${layer}/`);

let status = 0;
const edges = new Map();
for (const file of sourceFiles(src)) {
  const text = readFileSync(file, "utf-8");
  const { importedFiles } = ts.preProcessFile(text, true, true);
  const targets = [];
  for (const { fileName, pos } of importedFiles) {
    const target = resolveImport(file, fileName);
    if (target === null) continue;
    const line = text.slice(0, pos).split("\n").length;
    targets.push({ target, line, name: fileName });
    const from = layerOf(file);
    const to = layerOf(target);
    if (!allowed[from].includes(to)) {
      console.error(`check-frontend-imports: ${show(file)}:${line} imports "${fileName}": ${describe(from)} may not import ${describe(to)}`);
      status = 1;
    }
  }
  edges.set(file, targets);
}

// Circles: the strongly connected parts of the import graph (Tarjan), each
// shown as one path around it.
const index = new Map();
const low = new Map();
const stack = [];
const onStack = new Set();
let counter = 0;
const circles = [];
function visit(file) {
  index.set(file, counter);
  low.set(file, counter);
  counter++;
  stack.push(file);
  onStack.add(file);
  for (const { target } of edges.get(file) ?? []) {
    if (!edges.has(target)) continue;
    if (!index.has(target)) {
      visit(target);
      low.set(file, Math.min(low.get(file), low.get(target)));
    } else if (onStack.has(target)) {
      low.set(file, Math.min(low.get(file), index.get(target)));
    }
  }
  if (low.get(file) !== index.get(file)) return;
  const part = new Set();
  let member;
  do {
    member = stack.pop();
    onStack.delete(member);
    part.add(member);
  } while (member !== file);
  const selfImport = (edges.get(file) ?? []).some(({ target }) => target === file);
  if (part.size > 1 || selfImport) circles.push(part);
}
for (const file of [...edges.keys()].sort()) if (!index.has(file)) visit(file);

for (const part of circles) {
  // A shortest way back to the first file, through the part only.
  const start = [...part].sort()[0];
  const previous = new Map();
  const queue = [start];
  let found = null;
  while (queue.length > 0 && found === null) {
    const file = queue.shift();
    for (const edge of edges.get(file)) {
      if (!part.has(edge.target)) continue;
      if (edge.target === start) {
        found = { file, edge };
        break;
      }
      if (previous.has(edge.target)) continue;
      previous.set(edge.target, { file, edge });
      queue.push(edge.target);
    }
  }
  const steps = [found];
  for (let at = found.file; at !== start; at = previous.get(at).file) steps.unshift(previous.get(at));
  const path = steps.map(({ file, edge }) => `${show(file)}:${edge.line} imports "${edge.name}"`).join(", ");
  console.error(`check-frontend-imports: an import circle: ${path}`);
  status = 1;
}

process.exit(status);
