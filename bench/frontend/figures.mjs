// What the front-end benchmarks report: the median of their rounds, a
// percentile of many figures, and whether a figure meets its goal.
export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
export const percentile = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.ceil((p / 100) * xs.length) - 1)];
export const verdict = (ok) => (ok ? "goal met" : "GOAL MISSED");
