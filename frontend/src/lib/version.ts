// Version comparisons of the front end: package versions by Semantic
// Versioning precedence, Unity versions by their parts and release channel.

import type { UiVersion } from "@/lib/bindings-types";

const DIGITS = /^[0-9]+$/;

function sign(n: number): -1 | 0 | 1 {
  return n < 0 ? -1 : n > 0 ? 1 : 0;
}

function compareIdentifier(a: string, b: string): -1 | 0 | 1 {
  const aNum = DIGITS.test(a);
  const bNum = DIGITS.test(b);
  if (aNum && bNum) {
    // Identifiers may exceed a double's exact range.
    const x = BigInt(a);
    const y = BigInt(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (aNum) return -1;
  if (bNum) return 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

export function compareVersion(a: UiVersion, b: UiVersion): -1 | 0 | 1 {
  const byNumbers = sign(a.major - b.major) || sign(a.minor - b.minor) || sign(a.patch - b.patch);
  if (byNumbers) return byNumbers;
  if (a.pre === b.pre) return 0;
  if (a.pre === "") return 1;
  if (b.pre === "") return -1;
  const x = a.pre.split(".");
  const y = b.pre.split(".");
  for (let i = 0; i < Math.min(x.length, y.length); i++) {
    const c = compareIdentifier(x[i], y[i]);
    if (c) return c;
  }
  return sign(x.length - y.length);
}

// The texts of plain versions, shared: a package collection names the same
// few versions tens of thousands of times, and a shared text is also looked up
// in a map without being hashed again.
const plainTexts = new Map<number, string>();

export function toVersionString(v: UiVersion): string {
  if (v.pre === "" && v.build === "" && (v.major & 1023) === v.major && (v.minor & 1023) === v.minor && (v.patch & 1023) === v.patch) {
    const key = (v.major * 1024 + v.minor) * 1024 + v.patch;
    let text = plainTexts.get(key);
    if (text === undefined) plainTexts.set(key, (text = `${v.major}.${v.minor}.${v.patch}`));
    return text;
  }
  let text = `${v.major}.${v.minor}.${v.patch}`;
  if (v.pre) text += `-${v.pre}`;
  if (v.build) text += `+${v.build}`;
  return text;
}

export interface UnityVersion {
  major: number;
  minor: number;
  patch: number;
  channel: "a" | "b" | "f" | "c" | "p" | "x";
  increment: number;
  chinaIncrement: number | null;
}

const UNITY_VERSION = /^(\d+)\.(\d+)\.(\d+)(?:([abfcpx])(\d+)(?:c(\d+))?)?$/;

export function parseUnityVersion(text: string): UnityVersion | null {
  const m = UNITY_VERSION.exec(text);
  if (!m) return null;
  return {
    major: Number(m[1]),
    minor: Number(m[2]),
    patch: Number(m[3]),
    channel: (m[4] ?? "f") as UnityVersion["channel"],
    increment: m[5] === undefined ? 1 : Number(m[5]),
    chinaIncrement: m[6] === undefined ? null : Number(m[6]),
  };
}

// c is the China build of an f release; x sorts before p here.
const CHANNEL_RANK: Record<UnityVersion["channel"], number> = { a: 0, b: 1, f: 2, c: 2, x: 3, p: 4 };

export function compareUnityVersionString(a: string, b: string): -1 | 0 | 1 {
  if (a === b) return 0;
  const x = parseUnityVersion(a);
  const y = parseUnityVersion(b);
  if (!x && !y) return sign(a.localeCompare(b));
  if (!x) return 1;
  if (!y) return -1;
  return (
    sign(x.major - y.major) ||
    sign(x.minor - y.minor) ||
    sign(x.patch - y.patch) ||
    sign(CHANNEL_RANK[x.channel] - CHANNEL_RANK[y.channel]) ||
    sign(x.increment - y.increment)
  );
}

export function compareMajorMinor(a: [number, number], b: [number, number]): -1 | 0 | 1 {
  return sign(a[0] - b[0]) || sign(a[1] - b[1]);
}
