import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { act, render } from "@testing-library/react";
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import {
  breakAfterDots,
  breakAfterSlashes,
  changeLanguage,
  i18n,
  interpolate,
  languageChain,
  languages,
  languageNames,
  localizedMessage,
  parseMarkup,
  tc,
  tt,
} from "@/lib/i18n";
import en from "@/locales/en.json";
import { FakeServer } from "./fake-server";

const html = (node: React.ReactNode) => render(<>{node}</>).container.innerHTML;

beforeAll(() => {
  new FakeServer().connect();
  // Plural variants as the later tables will have them.
  i18n.addResourceBundle("fr", "translation", { "t:n_one": "{{count}} un", "t:n_other": "{{count}} autres" }, true, true);
  i18n.addResourceBundle("ja", "translation", { "t:n": "{{count}} 件", "only:ja": "日本" }, true, true);
  i18n.addResourceBundle("en", "translation", { "t:n_one": "{{count}} one", "t:n_other": "{{count}} other" }, true, true);
});

afterEach(async () => {
  await act(() => changeLanguage("en"));
});

describe("language chain and lookup", () => {
  it.each([
    ["en", ["en"]],
    ["ja", ["ja", "en"]],
    ["zh_hans", ["zh_hans", "zh", "en"]],
    ["zh_hant", ["zh_hant", "zh", "en"]],
  ])("%s looks in %j", (language, chain) => {
    expect(languageChain(language)).toEqual(chain);
  });

  it.each([
    // language, count, text
    ["en", 0, "0 other"],
    ["en", 1, "1 one"],
    ["en", 3, "3 other"],
    ["fr", 0, "0 un"],
    ["fr", 2, "2 autres"],
    ["ja", 1, "1 件"],
    ["ja", 3, "3 件"],
  ])("in %s, count %d reads %j", async (language, count, text) => {
    await changeLanguage(language);
    expect(tt("t:n", { count })).toBe(text);
  });

  it("falls back to English, then to the key itself", async () => {
    await changeLanguage("ja");
    expect(tt("only:ja")).toBe("日本");
    expect(tt("settings:theme:dark")).toBe("Dark");
    expect(tt("no:such key")).toBe("no:such key");
    await changeLanguage("en");
    expect(tt("only:ja")).toBe("only:ja");
  });

  it("tries a list of keys in order, each along the whole chain", async () => {
    await changeLanguage("ja");
    expect(tt(["projects:manage:dialog:downgrade major ziruro unsupported", "only:ja"])).toBe("日本");
  });

  it("keeps placeholders without a value and empties those given as undefined", () => {
    expect(interpolate("a {{x}} b {{y}}", { y: undefined })).toBe("a {{x}} b ");
    expect(tt("projects:dialog:proceed k/n", { count: 2, total: 5 })).toBe("Processing 2/5 entries");
    expect(tt("vpm repositories:dialog:downloaded n/m", { downloaded: 1, totalCount: 4 })).toBe("Downloaded 1/4");
  });

  it("uses the plural text of the override button for every count", () => {
    expect(tt("templates:dialog:button:override templates", { count: 1 })).toBe("Update 1 templates");
  });
});

describe("markup", () => {
  it("renders the tags of the translation and inserts values as text", () => {
    const name = '<b>x</b><ExternalLink href="https://evil.example/">y</ExternalLink><img src=x onerror=alert(1)>';
    const out = html(tc("projects:dialog:warn removing project", { name }));
    expect(out).toBe(
      'You\'re about to remove the project <b>&lt;b&gt;x&lt;/b&gt;&lt;ExternalLink href="https://evil.example/"&gt;y&lt;/ExternalLink&gt;&lt;img src=x onerror=alert(1)&gt;</b>. Are you sure?',
    );
  });

  it("reads <br> and <br/> as line breaks, and lets the caller supply tags", () => {
    expect(html(tc("settings:warning:in-app-data"))).toContain("Keep my files\".<br>It's");
    expect(html(tc("settings:show prerelease description"))).toContain("dependencies.<br>Prerelease");
    const out = html(
      tc(
        "projects:hint:path of creating project",
        { path: "C:\\<i>P</i>" },
        { path: ({ children }) => <code>{children as React.ReactNode}</code> },
      ),
    );
    expect(out).toBe("The new project will be at <code>C:\\&lt;i&gt;P&lt;/i&gt;</code>.");
  });

  it("treats stray and unclosed tags robustly", () => {
    expect(parseMarkup("a </b> c")).toEqual([{ kind: "text", text: "a </b> c" }]);
    expect(parseMarkup("<b>open")).toEqual([{ kind: "element", tag: "b", attributes: {}, children: [{ kind: "text", text: "open" }] }]);
  });

  it("turns an ExternalLink of a translation into a link that opens outside", () => {
    const out = html(tc("projects:manage:dialog:missing dependencies description"));
    expect(out).toMatch(/<a href="https:\/\/[^"]+" class="underline">VPM Catalog<svg/);
  });
});

describe("line breaks", () => {
  it.each([
    ["an id after its dots", breakAfterDots("com.example.tool"), "com.<wbr>example.<wbr>tool"],
    ["a run of dots as a whole", breakAfterDots("a..b."), "a..<wbr>b."],
    ["a text without a dot, as it is", breakAfterDots("blank"), "blank"],
    ['a path after its slashes, "//" whole', breakAfterSlashes("http://host/a/b"), "http://<wbr>host/<wbr>a/<wbr>b"],
    [
      "a path with right-to-left folder names, each apart from its slashes",
      breakAfterSlashes("/home/מסמכים/مشاريع 2/Unity"),
      "/<wbr>home/<wbr><bdi>מסמכים</bdi>/<wbr><bdi>مشاريع 2</bdi>/<wbr>Unity",
    ],
    ["a right-to-left name alone", breakAfterSlashes("פרויקט"), "<bdi>פרויקט</bdi>"],
  ])("may wrap %s", (_what, node, expected) => {
    expect(html(node)).toBe(expected);
  });
});

describe("texts the program sends per language", () => {
  it.each([
    ["en", { de: "Deutsch" }, "fallback"],
    ["de", { de: "Deutsch" }, "Deutsch"],
    ["zh_hans", { en: "English" }, "English"],
    ["zh_hant", { zh: "中文", en: "English" }, "中文"],
    ["en", { en: "" }, "fallback"],
  ] as const)("in %s, %j shows %j", async (language, messages, text) => {
    await changeLanguage(language);
    expect(render(<>{localizedMessage(messages, { plain: "fallback" })}</>).container.textContent).toBe(text);
  });
});

describe("the tables", () => {
  const dir = join(process.cwd(), "src/locales");
  const tables = Object.fromEntries(
    readdirSync(dir).map((f) => [f.replace(/\.json$/, ""), JSON.parse(readFileSync(join(dir, f), "utf-8")) as Record<string, string>]),
  );
  const placeholders = (t: string) => [...t.matchAll(/\{\{\s*([^{}\s]+)\s*\}\}/g)].map((m) => m[1]).sort();
  const tags = (t: string) => [...t.matchAll(/<\/?([A-Za-z]+)/g)].map((m) => m[1]).sort();

  it("has one table per language, each naming itself", () => {
    expect(Object.keys(tables).sort()).toEqual([...languages].sort());
    for (const language of languages) expect(tables[language]["settings:langName"]).toBe(languageNames[language]);
  });

  it("gives no language a key that English lacks, and the same placeholders and tags", () => {
    const plain = (k: string) => k.replace(/_(one|other)$/, "");
    const english = new Set(Object.keys(en).map(plain));
    // Japanese and Korean word the unsupported major downgrade on its own;
    // every other language shows the text of the plain major downgrade.
    const standsFor: Record<string, string> = {
      "projects:manage:dialog:downgrade major ziruro unsupported": "projects:manage:dialog:downgrade major",
    };
    for (const [language, table] of Object.entries(tables)) {
      for (const [key, text] of Object.entries(table)) {
        const englishKey = standsFor[key] ?? key;
        expect(english.has(plain(englishKey)), `${language}: ${key}`).toBe(true);
        const reference = (en as Record<string, string>)[englishKey] ?? (en as Record<string, string>)[`${plain(englishKey)}_other`];
        expect(
          placeholders(text).filter((p) => p !== "count"),
          `${language}: ${key}`,
        ).toEqual(placeholders(reference).filter((p) => p !== "count"));
        expect(tags(text), `${language}: ${key}`).toEqual(tags(reference));
      }
    }
  });

  it("gives every plural key both English variants", () => {
    for (const key of Object.keys(en)) {
      const m = /^(.*)_(one|other)$/.exec(key);
      if (m) expect(Object.keys(en)).toContain(`${m[1]}_${m[2] === "one" ? "other" : "one"}`);
    }
  });
});
