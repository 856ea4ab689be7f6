// A front-end benchmark's smoke run: started with QUELB_BENCH_SMOKE=1, as the
// C++ benchmarks are (bench/common/smoke.hpp), it runs on small data for a few
// seconds through the same pages up to the same summary, so that `make test`
// finds one that no longer runs. Its figures mean nothing and its verdicts
// fail nothing; an error still ends it with a failure.
export const smoke = process.env.QUELB_BENCH_SMOKE === "1";

// A figure of the run: the environment's `name` when given, else `full`, or
// `small` in a smoke run.
export const knob = (name, full, small) => Number(process.env[name] ?? (smoke ? small : full));
