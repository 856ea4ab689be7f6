// What the front-end benchmarks report: the median of their rounds, and
// whether a figure meets its goal.
export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
export const verdict = (ok) => (ok ? "goal met" : "GOAL MISSED");
