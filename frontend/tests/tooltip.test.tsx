import { act, render, screen } from "@testing-library/react";
import { expect, it } from "vitest";
import { Tooltip, tooltipPart } from "@/components/ui/tooltip";

// A slow machine draws the tooltips the keyboard asked for late, several at
// once: of the controls drawn anew, only the one that had the focus as it
// was replaced takes it on, not one the keys left before.
it("hands the focus on only to the control that had it as its tooltip came", async () => {
  render(
    <>
      <Tooltip content="first">
        <button>first</button>
      </Tooltip>
      <Tooltip content="second">
        <button>second</button>
      </Tooltip>
    </>,
  );
  const settle = async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  };
  await act(async () => {
    screen.getByRole("button", { name: "first" }).focus();
    await tooltipPart.load();
    await settle();
    screen.getByRole("button", { name: "second" }).focus();
    await settle();
  });
  expect(document.activeElement).toBe(screen.getByRole("button", { name: "second" }));
});
