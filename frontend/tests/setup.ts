import { afterEach } from "vitest";
import { cleanup, configure } from "@testing-library/react";
import { ExternalLink } from "@/components/ExternalLink";
import { provideTranslationTags } from "@/lib/i18n";

// As the front end does when it starts.
provideTranslationTags({ ExternalLink });

afterEach(() => cleanup());

// waitFor and the find queries wait for what they look for; their time-out is a guard against a
// hang, not a verdict, so a busy machine never reaches it (the default second it easily does).
configure({ asyncUtilTimeout: 60_000 });

// jsdom has no scrolling; the router restores scroll positions on navigation.
window.scrollTo = () => {};

// jsdom lays nothing out, so nothing ever resizes; scroll areas watch for it.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
};
