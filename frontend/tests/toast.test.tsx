import { describe, expect, it, beforeAll } from "vitest";
import { act, render, waitFor } from "@testing-library/react";
import { toast } from "react-toastify/unstyled";
import { AppToastContainer, MAX_VISIBLE_TOASTS, toastError, toastThrownError } from "@/lib/toast";
import { FakeServer } from "./fake-server";

beforeAll(() => new FakeServer().connect());

function renderToasts() {
  render(<AppToastContainer />);
}

const shown = () => [...document.querySelectorAll(".Toastify__toast")].map((t) => t.textContent);

describe("toastThrownError", () => {
  it.each([
    ["a text", "disk full", ["disk full"]],
    ["null", null, []],
    ["a lost connection, which the overlay shows", "connection lost", []],
    ["an Unrecoverable error, already toasted from the log", { type: "Unrecoverable", message: "boom" }, []],
    [
      "a Localizable error, translated with its values",
      { type: "Localizable", id: "general:error:failed to create dir", args: { err: "<b>denied</b>" } },
      ["Failed to create directory (missing permission?): <b>denied</b>"],
    ],
    [
      "an unhandled Handleable error, by its message",
      { type: "Handleable", message: "missing", body: { type: "MissingDependencies", dependencies: [] } },
      ["missing"],
    ],
    ["an Error", new Error("plain error"), ["plain error"]],
    ["a number, as JSON", 42, ["42"]],
  ])("shows %s", async (_name, error, expected) => {
    renderToasts();
    act(() => toastThrownError(error));
    await waitFor(() => expect(shown()).toEqual(expected));
    act(() => toast.dismiss());
  });
});

describe("toast text", () => {
  const html = () => [...document.querySelectorAll(".Toastify__toast .brumo-toast-text")].at(-1)?.innerHTML;

  it.each([
    ["a text", () => toastError("no http://127.0.0.1:80/a//b.json here"), "no http://<wbr>127.0.0.1:80/<wbr>a//<wbr>b.json here"],
    [
      "a translation's values",
      () => toastThrownError({ type: "Localizable", id: "general:error:failed to create dir", args: { err: "/home/u" } }),
      "Failed to create directory (missing permission?): /<wbr>home/<wbr>u",
    ],
    ["a text without a slash, as it is", () => toastError("newspaper@1.0.4 is missing"), "newspaper@1.0.4 is missing"],
  ])("may wrap after the slashes of %s, after a run of them as a whole", async (_what, show, expected) => {
    renderToasts();
    act(show);
    await waitFor(() => expect(html()).toBe(expected));
    act(() => toast.dismiss());
  });
});

describe("toast container", () => {
  it("shows a few toasts at once and queues the rest", async () => {
    renderToasts();
    act(() => {
      for (let i = 0; i < 20; i++) toastError(`error ${i}`);
    });
    await waitFor(() => expect(shown()).toHaveLength(MAX_VISIBLE_TOASTS));
    expect(shown()[0]).toBe("error 0");
    act(() => toast.dismiss());
  });
});
