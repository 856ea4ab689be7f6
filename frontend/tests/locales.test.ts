// The translated tables against the English one: the same keys (apart from
// the plural shapes of the languages whose plural rules have a single form),
// the same placeholders and tags, the product names left as they are, no text
// left in English, and every plural text found in the language's own table at
// run time.

import { afterAll, describe, expect, it } from "vitest";
import { changeLanguage, interpolate, languages, tt } from "@/lib/i18n";
import en from "@/locales/en.json";
import de from "@/locales/de.json";
import fr from "@/locales/fr.json";
import ja from "@/locales/ja.json";
import ko from "@/locales/ko.json";
import zhHans from "@/locales/zh_hans.json";
import zhHant from "@/locales/zh_hant.json";

type Table = Record<string, string>;
const english = en as Table;

// Keys that some languages give as one plain key instead of "_one"/"_other".
const UNITS = ["minutes", "hours", "days", "weeks", "months", "years"].map((u) => `general:last modified:${u}`);
const SINGLE_FORM = [
  ...UNITS,
  "templates:toast:imported n templates",
  "projects:manage:dialog:package version conflicts",
  "projects:manage:dialog:unity version conflicts",
];
const PACKAGES_SELECTED = "projects:manage:n packages selected";
const DOWNGRADE_UNSUPPORTED = "projects:manage:dialog:downgrade major ziruro unsupported";

interface Row {
  language: string;
  table: Table;
  plain: string[]; // plural keys given as one plain key
  extra: string[]; // keys English does not have
  // Words the language writes exactly as English does, so that a text made of
  // them alone may stand as it is in English.
  sameWords: string[];
}

const rows: Row[] = [
  {
    language: "de",
    table: de,
    plain: [],
    extra: [],
    sameWords: ["Backup", "Name", "OK", "System", "URL", "Version"],
  },
  {
    language: "fr",
    table: fr,
    plain: [],
    extra: [],
    sameWords: ["Architecture", "Avatars", "Incompatibles", "Message", "OK", "Source", "Type", "URL", "Version"],
  },
  {
    language: "ja",
    table: ja,
    plain: [...SINGLE_FORM, PACKAGES_SELECTED],
    extra: [DOWNGRADE_UNSUPPORTED],
    sameWords: ["OK", "OS", "URL"],
  },
  { language: "ko", table: ko, plain: SINGLE_FORM, extra: [DOWNGRADE_UNSUPPORTED], sameWords: ["OS", "URL"] },
  { language: "zh_hans", table: zhHans, plain: [...SINGLE_FORM, PACKAGES_SELECTED], extra: [], sameWords: ["URL"] },
  { language: "zh_hant", table: zhHant, plain: [], extra: [], sameWords: ["URL"] },
];

it("checks every language other than English", () => {
  expect(rows.map((row) => row.language).sort()).toEqual(languages.filter((language) => language !== "en").sort());
});

function expectedKeys({ plain, extra }: Row): string[] {
  const keys = Object.keys(english).filter((key) => !plain.some((base) => key === `${base}_one` || key === `${base}_other`));
  return [...keys, ...plain, ...extra].sort();
}

// The English text a translated key is measured against.
function reference(key: string): string | undefined {
  if (key === DOWNGRADE_UNSUPPORTED) return english["projects:manage:dialog:downgrade major"];
  return english[key] ?? english[`${key}_other`];
}

const placeholders = (text: string) => [...text.matchAll(/\{\{\s*([^{}\s]+)\s*\}\}/g)].map((m) => m[1]).sort();
// Whole tags, attributes included: a link must keep its address.
const tags = (text: string) => [...text.matchAll(/<\/?[A-Za-z][^<>]*>/g)].map((m) => m[0]).sort();
const PRODUCT_NAMES = ["QUELB", "Unity Hub", "Unity", "VPM", "ZIRuro", "DIZ", "Duzezuv Uvudirere", "settings.json", "gui-config.json"];
// Names no language translates, besides the product names: a project type and
// the kind of file Unity exports.
const KEPT_NAMES = [...PRODUCT_NAMES, "SDK2", "UnityPackages"].sort((a, b) => b.length - a.length);

// What is left of a text once its placeholders, tags, addresses, names and the
// language's words that English shares are taken out: letters left over are
// words still in English.
function untranslatedPart(text: string, sameWords: string[]): string {
  let rest = text
    .replace(/\{\{[^{}]*\}\}/g, " ")
    .replace(/<\/?[A-Za-z][^<>]*>/g, " ")
    .replace(/https?:\/\/\S+/g, " ");
  for (const name of KEPT_NAMES) rest = rest.split(name).join(" ");
  for (const word of sameWords) rest = rest.replace(new RegExp(`(?<!\\p{L})${word}(?!\\p{L})`, "gu"), " ");
  return /\p{L}/u.test(rest) ? rest.trim() : "";
}

describe.each(rows)("the $language table", (row) => {
  const { language, table } = row;

  it("has exactly the keys of English, with its own plural shapes", () => {
    const expected = expectedKeys(row);
    const keys = Object.keys(table);
    expect({
      missing: expected.filter((key) => !(key in table)),
      unexpected: keys.filter((key) => !expected.includes(key)),
    }).toEqual({ missing: [], unexpected: [] });
  });

  it("keeps every placeholder, tag and product name of the English text, and leaves nothing empty", () => {
    for (const [key, text] of Object.entries(table)) {
      const original = reference(key)!;
      expect(typeof text === "string" && text.trim() !== "", `${language}: ${key} is empty`).toBe(true);
      expect(placeholders(text), `${language}: placeholders of ${key}`).toEqual(placeholders(original));
      expect(tags(text), `${language}: tags of ${key}`).toEqual(tags(original));
      for (const name of PRODUCT_NAMES) {
        if (original.includes(name)) expect(text, `${language}: ${name} in ${key}`).toContain(name);
      }
    }
  });

  it("translates every text, keeping as in English only names and the words the language shares with it", () => {
    const untranslated = Object.entries(table)
      .filter(([key, text]) => text === reference(key) && untranslatedPart(text, row.sameWords) !== "")
      .map(([key, text]) => `${key}: ${JSON.stringify(text)}`);
    expect(untranslated, `${language}: texts still in English`).toEqual([]);
  });

  describe("at run time", () => {
    afterAll(() => changeLanguage("en"));

    it("finds every plural text with any count in its own table", async () => {
      await changeLanguage(language);
      const bases = [...SINGLE_FORM, PACKAGES_SELECTED];
      for (const base of bases) {
        const own = [table[base], table[`${base}_one`], table[`${base}_other`]].filter((t) => t !== undefined);
        for (const count of [0, 1, 2, 5, 21]) {
          const values = { count };
          expect(
            own.map((t) => interpolate(t, values)),
            `${language}: ${base} with ${count}`,
          ).toContain(tt(base, values));
        }
      }
    });

    it("shows its own text where a dialog asks for a key it may lack, then the next key", async () => {
      await changeLanguage(language);
      const text = tt([DOWNGRADE_UNSUPPORTED, "projects:manage:dialog:downgrade major"]);
      expect(text).toBe(table[DOWNGRADE_UNSUPPORTED] ?? table["projects:manage:dialog:downgrade major"]);
    });
  });
});
