// The package table's search over its rows: the display name, id and keywords, kept ready per list.

import { searchForm } from "@/lib/search-text";
import type { PackageRowData } from "@/lib/package-rows";

// The lower-cased texts a search looks in, joined by line breaks, which a
// search box's one line cannot hold: a keystroke then makes one comparison
// per row.
function searchTextOf(row: PackageRowData): string {
  return searchForm([row.displayName, row.id, ...row.keywords].join("\n"));
}

export function matchesSearch(row: PackageRowData, search: string): boolean {
  return searchMatches([row], search).length === 1;
}

// Each list's search texts, made at its first search, or before it, and kept
// as long as the list, with the matches of its latest searches.
interface SearchState {
  texts: string[];
  // By lower-cased search text, the oldest first: each match's place in the list, and the rows.
  recent: Map<string, { at: number[]; rows: readonly PackageRowData[] }>;
}
const searchStates = new WeakMap<readonly PackageRowData[], SearchState>();
// Typing and erasing a word goes through as many searches as it has letters.
const RECENT_SEARCHES = 16;

function searchStateOf(rows: readonly PackageRowData[]): SearchState {
  let state = searchStates.get(rows);
  if (state === undefined) {
    state = { texts: [], recent: new Map() };
    searchStates.set(rows, state);
  }
  return state;
}

// Makes the search texts of a list ahead of its first search; a row's texts
// may be made only now, from its versions.
export function prepareSearch(rows: readonly PackageRowData[]): void {
  const { texts } = searchStateOf(rows);
  for (let i = texts.length; i < rows.length; i++) texts.push(searchTextOf(rows[i]));
}

// The rows whose display name, id or a keyword holds the search text, in any
// letter case and however its accents are composed; the list itself for an
// empty search.
export function searchMatches(rows: readonly PackageRowData[], search: string): readonly PackageRowData[] {
  if (search === "") return rows;
  const needle = searchForm(search);
  if (needle.includes("\n")) {
    return rows.filter((row) => [row.displayName, row.id, ...row.keywords].some((text) => searchForm(text).includes(needle)));
  }
  prepareSearch(rows);
  const { texts, recent } = searchStateOf(rows);
  const known = recent.get(needle);
  if (known !== undefined) {
    recent.delete(needle);
    recent.set(needle, known);
    return known.rows;
  }
  // A text that holds this search holds every part of it: only the matches of
  // the narrowest earlier search that is a part of it are looked at again.
  let from: number[] | null = null;
  for (const [earlier, { at }] of recent) {
    if ((from === null || at.length < from.length) && needle.includes(earlier)) from = at;
  }
  const at: number[] = [];
  const matches: PackageRowData[] = [];
  const test = (i: number) => {
    if (texts[i].includes(needle)) {
      at.push(i);
      matches.push(rows[i]);
    }
  };
  if (from === null) for (let i = 0; i < rows.length; i++) test(i);
  else for (const i of from) test(i);
  recent.set(needle, { at, rows: matches });
  if (recent.size > RECENT_SEARCHES) recent.delete(recent.keys().next().value!);
  return matches;
}
