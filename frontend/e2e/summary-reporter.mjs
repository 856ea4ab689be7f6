// Prints the plain "N passed, N failed" line that CI counts, for the tests
// (not the suites) of a node:test run.
export default async function* summary(source) {
  let passed = 0;
  let failed = 0;
  for await (const event of source) {
    if (event.type !== "test:pass" && event.type !== "test:fail") continue;
    if (event.data.details?.type === "suite") continue;
    if (event.type === "test:pass") passed++;
    else failed++;
  }
  yield `e2e: ${passed} passed, ${failed} failed\n`;
}
