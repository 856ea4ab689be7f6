// Writes the JSON Schema of what the program sends the front end: each
// command's answer, each streamed command's progress and result, and each
// event's payload, made from their TypeScript types in
// src/lib/bindings-types.ts (CommandAnswers, StreamedCommands, EventPayloads).
// The build writes it into its own folder; the browser tests and the command
// tests check the program's messages against it.
//
//   node scripts/answer-schema.mjs <output file>
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { createGenerator } from "ts-json-schema-generator";

export function answerSchema() {
  const root = join(dirname(fileURLToPath(import.meta.url)), "..");
  const generator = createGenerator({
    path: join(root, "src/lib/bindings-types.ts"),
    tsconfig: join(root, "tsconfig.json"),
    expose: "export",
    topRef: true,
    jsDoc: "none",
    additionalProperties: false,
    skipTypeCheck: true,
  });
  // One schema whose definitions hold the three roots and every record they use.
  const schema = { $schema: "http://json-schema.org/draft-07/schema#", definitions: {} };
  for (const root of ["CommandAnswers", "StreamedCommands", "EventPayloads", "CommandError"]) {
    Object.assign(schema.definitions, generator.createSchema(root).definitions);
  }
  return schema;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const out = process.argv[2];
  if (!out) throw new Error("usage: node scripts/answer-schema.mjs <output file>");
  mkdirSync(dirname(out), { recursive: true });
  writeFileSync(out, `${JSON.stringify(answerSchema(), null, 2)}\n`);
}
