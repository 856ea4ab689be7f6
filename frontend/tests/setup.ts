import { afterEach } from "vitest";
import { cleanup } from "@testing-library/react";
import { ExternalLink } from "@/components/ExternalLink";
import { provideTranslationTags } from "@/lib/i18n";

// As the front end does when it starts.
provideTranslationTags({ ExternalLink });

afterEach(() => cleanup());

// jsdom has no scrolling; the router restores scroll positions on navigation.
window.scrollTo = () => {};

// jsdom lays nothing out, so nothing ever resizes; scroll areas watch for it.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
};
