// Translations: one table per language, looked up by flat keys ("projects:
// dialog:copy project"), with plurals, placeholders and inline tags.
//
// Tags are read from the translation itself before any value is put in, and
// values are inserted as plain text: a project, package or repository name
// holding "<b>" or "<ExternalLink>" shows as those characters and never
// becomes markup.
//
// English is part of the start path (it is every language's fallback); each
// other language's table is loaded when the language is chosen.

import i18next from "i18next";
import { initReactI18next, useTranslation } from "react-i18next";
import { createContext, createElement, Fragment, useContext, type ComponentType, type ReactNode } from "react";
import en from "@/locales/en.json";

export const languages = ["en", "de", "ja", "ko", "fr", "zh_hans", "zh_hant"] as const;
export type Language = (typeof languages)[number];

// Each language's own name, for the language selector, without loading its table.
export const languageNames: Record<Language, string> = {
  en: "English",
  de: "Deutsch",
  ja: "日本語",
  ko: "한국어",
  fr: "Français",
  zh_hans: "简体中文",
  zh_hant: "繁體中文",
};

const loaders: Record<string, () => Promise<{ default: Record<string, string> }>> = {
  de: () => import("@/locales/de.json"),
  ja: () => import("@/locales/ja.json"),
  ko: () => import("@/locales/ko.json"),
  fr: () => import("@/locales/fr.json"),
  zh_hans: () => import("@/locales/zh_hans.json"),
  zh_hant: () => import("@/locales/zh_hant.json"),
};

// L, the part before an underscore ("zh" for "zh_hans"), then English.
export function languageChain(language: string): string[] {
  const chain = [language];
  const underscore = language.indexOf("_");
  if (underscore > 0) chain.push(language.slice(0, underscore));
  if (!chain.includes("en")) chain.push("en");
  return chain;
}

export const i18n = i18next.createInstance();

void i18n.use(initReactI18next).init({
  resources: { en: { translation: en } },
  lng: "en",
  fallbackLng: (code: string) => languageChain(code).slice(1),
  load: "currentOnly",
  keySeparator: false,
  nsSeparator: "::",
  pluralSeparator: "_",
  interpolation: { escapeValue: false },
  returnNull: false,
  initAsync: false,
  showSupportNotice: false,
  react: { useSuspense: false },
});

async function loadLanguage(language: string): Promise<void> {
  const loader = loaders[language];
  if (!loader || i18n.hasResourceBundle(language, "translation")) return;
  const table = await loader();
  i18n.addResourceBundle(language, "translation", table.default, true, true);
}

// Switches every text of the page to `language`, loading its table first.
export async function changeLanguage(language: string): Promise<void> {
  try {
    await loadLanguage(language);
  } catch (error) {
    console.error(`could not load the texts of ${language}`, error);
  }
  await i18n.changeLanguage(language);
  document.documentElement.setAttribute("lang", language);
}

export function currentLanguage(): string {
  return i18n.language;
}

// Re-renders the calling component when the language changes.
export function useLanguage(): string {
  const { i18n: instance } = useTranslation();
  return instance.language;
}

export type Values = Record<string, unknown>;

// The text of the first key found along the language chain, with the plural
// variant for `count` where one exists, before any value is put in.
function template(key: string | string[], values?: Values): string {
  const options: Record<string, unknown> = { skipInterpolation: true };
  if (values && "count" in values && typeof values.count === "number") options.count = values.count;
  // i18next's own type arguments for this call are its internals: the assertion says what comes back.
  // eslint-disable-next-line @typescript-eslint/no-unnecessary-type-assertion
  return i18n.t(key as string, options) as string;
}

const PLACEHOLDER = /\{\{\s*([^{}\s]+)\s*\}\}/g;

// A placeholder without a value stays as written; one given as undefined is empty.
export function interpolate(text: string, values: Values = {}): string {
  return text.replace(PLACEHOLDER, (whole, name: string) => {
    if (!(name in values)) return whole;
    const value = values[name];
    return value === undefined || value === null ? "" : String(value);
  });
}

export function tt(key: string | string[], values?: Values): string {
  return interpolate(template(key, values), values);
}

// A translated text for an attribute, such as an icon button's accessible
// name: the calling component draws again when the language changes.
export function useText(key: string | string[], values?: Values): string {
  useLanguage();
  return tt(key, values);
}

// --- markup ---------------------------------------------------------------

export type MarkupNode =
  { kind: "text"; text: string } | { kind: "element"; tag: string; attributes: Record<string, string>; children: MarkupNode[] };

const VOID_TAGS = new Set(["br"]);
const TAG = /<(\/?)([A-Za-z][A-Za-z0-9-]*)((?:\s+[A-Za-z_:][\w:.-]*(?:\s*=\s*(?:"[^"]*"|'[^']*'))?)*)\s*(\/?)>/g;
const ATTRIBUTE = /([A-Za-z_:][\w:.-]*)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'))?/g;

// Reads the tags of a translation. Anything that is not a well-formed tag is
// text; a closing tag without its opening one is text; tags left open close at
// the end.
export function parseMarkup(text: string): MarkupNode[] {
  const root: MarkupNode[] = [];
  const stack: { tag: string; children: MarkupNode[] }[] = [{ tag: "", children: root }];
  const top = () => stack[stack.length - 1].children;
  const pushText = (t: string) => {
    if (!t) return;
    const siblings = top();
    const last = siblings[siblings.length - 1];
    if (last?.kind === "text") last.text += t;
    else siblings.push({ kind: "text", text: t });
  };
  let position = 0;
  for (const match of text.matchAll(TAG)) {
    const [whole, closing, tag, attributeText, selfClosing] = match;
    pushText(text.slice(position, match.index));
    position = match.index + whole.length;
    if (closing) {
      const open = stack.findLastIndex((frame, i) => i > 0 && frame.tag === tag);
      if (open < 0) {
        pushText(whole);
        continue;
      }
      stack.length = open;
      continue;
    }
    const attributes: Record<string, string> = {};
    for (const a of attributeText.matchAll(ATTRIBUTE)) attributes[a[1]] = a[2] ?? a[3] ?? "";
    const element: MarkupNode = { kind: "element", tag, attributes, children: [] };
    top().push(element);
    if (!selfClosing && !VOID_TAGS.has(tag.toLowerCase())) stack.push({ tag, children: element.children });
  }
  pushText(text.slice(position));
  return root;
}

export type TagComponents = Record<string, ComponentType<Record<string, unknown>> | undefined>;

const HTML_TAGS = new Set(["br", "b", "i", "code"]);
// Tags any translation may use, such as <ExternalLink>. What draws them lives
// with the components, which hand them over when the front end starts.
const builtinComponents: TagComponents = {};

// A tag's attributes arrive as strings: each component takes what it knows.
export function provideTranslationTags(tags: Record<string, ComponentType<never>>): void {
  Object.assign(builtinComponents, tags as TagComponents);
}

// --- line breaks after slashes and dots ------------------------------------

// Where a text may also wrap: after each run of `separator`, never before.
// `draw` draws a part (the separators that end it included).
function breakAfterRuns(text: string, separator: RegExp, draw: (part: string, index: number) => ReactNode[] = (part) => [part]): ReactNode {
  const parts = text.split(separator);
  if (parts.length === 1) {
    const drawn = draw(text, 0);
    return drawn.length === 1 ? drawn[0] : createElement(Fragment, null, ...drawn);
  }
  return createElement(
    Fragment,
    null,
    ...parts.flatMap((part, index) => (index === 0 ? draw(part, 0) : [createElement("wbr", { key: index }), ...draw(part, index)])),
  );
}

// Letters of the scripts written from right to left.
const RIGHT_TO_LEFT =
  /[\p{Script=Hebrew}\p{Script=Arabic}\p{Script=Syriac}\p{Script=Thaana}\p{Script=Nko}\p{Script=Samaritan}\p{Script=Mandaic}\p{Script=Adlam}]/u;

// A folder's name in a right-to-left script is drawn apart from its slashes
// and the names around it: drawn together, two such names next to each other
// read as one right-to-left run, which shows them in reverse order.
function isolateRightToLeft(part: string, index: number): ReactNode[] {
  if (!RIGHT_TO_LEFT.test(part)) return [part];
  const [, name, slashes] = /^(.*?)(\/*)$/s.exec(part)!;
  return [createElement("bdi", { key: `name-${index}` }, name), slashes];
}

// A path or an address is best wrapped after its slashes ("https://" stays
// whole); its names keep their order, whatever their direction.
export const breakAfterSlashes = (text: string): ReactNode => breakAfterRuns(text, /(?<=\/)(?!\/)/, isolateRightToLeft);

// An id such as "com.example.tool" is best wrapped after its dots.
export const breakAfterDots = (text: string): ReactNode => breakAfterRuns(text, /(?<=\.)(?!\.)/);

// Translations drawn inside `SlashBreaks` with the value true wrap after
// slashes as well, in their own text and in the values put in.
export const SlashBreaks = createContext(false);

type TextRenderer = (text: string) => ReactNode;
const plainText: TextRenderer = (text) => text;

function renderNodes(
  nodes: MarkupNode[],
  values: Values,
  components: TagComponents,
  keyPrefix = "",
  text: TextRenderer = plainText,
): ReactNode[] {
  return nodes.map((node, index) => {
    const key = `${keyPrefix}${index}`;
    if (node.kind === "text") return text(interpolate(node.text, values));
    const children = renderNodes(node.children, values, components, `${key}.`, text);
    const props: Record<string, unknown> = { key };
    for (const [name, value] of Object.entries(node.attributes)) props[name] = interpolate(value, values);
    const component = components[node.tag] ?? builtinComponents[node.tag];
    if (component) return createElement(component, props, ...children);
    const lower = node.tag.toLowerCase();
    if (HTML_TAGS.has(lower)) {
      return lower === "br" ? createElement("br", { key }) : createElement(lower, { key }, ...children);
    }
    // A tag nobody supplies shows its content.
    return createElement(Fragment, { key }, ...children);
  });
}

export function renderMarkup(text: string, values: Values = {}, components: TagComponents = {}, slashBreaks = false): ReactNode {
  return createElement(
    Fragment,
    null,
    ...renderNodes(parseMarkup(text), values, components, "", slashBreaks ? breakAfterSlashes : plainText),
  );
}

interface TranslatedProps {
  tKey: string | string[];
  values?: Values;
  components?: TagComponents;
}

function Translated({ tKey, values, components }: TranslatedProps) {
  useLanguage();
  return renderMarkup(template(tKey, values), values, components, useContext(SlashBreaks));
}

export function tc(key: string | string[], values?: Values, components?: TagComponents): ReactNode {
  return createElement(Translated, { tKey: key, values, components });
}

// --- texts the program sends written per language -------------------------

export type LocalizedFallback = { plain: string } | { localized: string };

function LocalizedMessage({ messages, fallback }: { messages: Record<string, string> | null; fallback: LocalizedFallback }) {
  const language = useLanguage();
  const slashBreaks = useContext(SlashBreaks);
  if (messages) {
    for (const code of languageChain(language)) {
      const message = messages[code];
      if (message) return renderMarkup(message, {}, {}, slashBreaks);
    }
  }
  const text = "plain" in fallback ? fallback.plain : tt(fallback.localized);
  return slashBreaks ? breakAfterSlashes(text) : text;
}

export function localizedMessage(messages: Record<string, string> | null, fallback: LocalizedFallback): ReactNode {
  return createElement(LocalizedMessage, { messages, fallback });
}
