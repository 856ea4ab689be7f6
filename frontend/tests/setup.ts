import { afterEach } from "vitest";
import { cleanup } from "@testing-library/react";

afterEach(() => cleanup());

// jsdom has no scrolling; the router restores scroll positions on navigation.
window.scrollTo = () => {};
