// Local dates as the pages show them: 2024-01-31 and 2024-01-31 09:05:07.

import { tc, tt } from "@/lib/i18n";

type DateLike = Date | string | number;

const pad = (n: number, width = 2) => String(n).padStart(width, "0");

export function formatDate(value: DateLike): string {
  const d = new Date(value);
  return `${pad(d.getFullYear(), 4)}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

export function formatDateTime(value: DateLike): string {
  const d = new Date(value);
  return `${formatDate(d)} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

const UNITS: [limit: number, unit: number, key: string][] = [
  [HOUR, MINUTE, "general:last modified:minutes"],
  [DAY, HOUR, "general:last modified:hours"],
  [7 * DAY, DAY, "general:last modified:days"],
  [30 * DAY, 7 * DAY, "general:last modified:weeks"],
  [365 * DAY, 30 * DAY, "general:last modified:months"],
];

// The key and count that describe an age of `d` milliseconds.
export function lastModifiedKey(d: number): { key: string; count?: number } {
  const size = Math.abs(d);
  if (size < MINUTE) return { key: "general:last modified:moments" };
  for (const [limit, unit, key] of UNITS) if (size < limit) return { key, count: Math.floor(d / unit) };
  return { key: "general:last modified:years", count: Math.floor(d / (365 * DAY)) };
}

export function formatLastModified(value: DateLike, now: number = Date.now()) {
  const { key, count } = lastModifiedKey(now - new Date(value).getTime());
  return tc(key, count === undefined ? {} : { count });
}

// The distinct texts formatLastModified shows for `values`, as plain texts:
// each age is written once, however many share it.
export function lastModifiedTexts(values: Iterable<DateLike>, now: number = Date.now()): string[] {
  const ages = new Map<string, { key: string; count?: number }>();
  for (const value of values) {
    const age = lastModifiedKey(now - new Date(value).getTime());
    ages.set(`${age.key} ${age.count}`, age);
  }
  return [...ages.values()].map(({ key, count }) => tt(key, count === undefined ? {} : { count }));
}
