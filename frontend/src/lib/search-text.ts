// The form in which a search box's text and the names it looks in are
// compared: in any letter case, however the text's accents are composed (a
// name read from a folder or a listing may carry "é" as "e" and a combining
// accent, where the keyboard types one character), and without the invisible
// characters that shape or break a word but that nobody types.
const INVISIBLE = /[\u00AD\u200B-\u200D\u2060\uFEFF]/g;

export function searchForm(text: string): string {
  return text.normalize("NFC").replace(INVISIBLE, "").toLowerCase();
}
