// The load of a busy machine for the front-end benchmarks: `count` processes
// that each keep one core busy until stopped.
import { spawn } from "node:child_process";
import { once } from "node:events";

export function startBusyCores(count) {
  const loops = Array.from({ length: count }, () => spawn(process.execPath, ["-e", "for (;;) {}"], { stdio: "ignore" }));
  return {
    count,
    async stop() {
      await Promise.all(
        loops.map((loop) => {
          if (loop.exitCode !== null || loop.signalCode !== null) return undefined;
          const exited = once(loop, "exit");
          loop.kill("SIGKILL");
          return exited;
        }),
      );
    },
  };
}
