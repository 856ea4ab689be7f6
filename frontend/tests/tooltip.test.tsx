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

// A disabled control hears no pointer, so its tooltip's trigger is a wrapper
// around it; the keyboard reaches the control within, enabled, and reads
// the tooltip as the pointer does.
it("opens for the keyboard reaching a control within its trigger, and not where it has nothing to say", async () => {
  const wrapped = (addTooltip: string) => (
    <>
      <Tooltip content={addTooltip}>
        <span>
          <button>add</button>
        </span>
      </Tooltip>
      <Tooltip content={null}>
        <span>
          <button>backup</button>
        </span>
      </Tooltip>
    </>
  );
  const { rerender } = render(wrapped("Add the package"));
  const settle = async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  };
  await act(async () => {
    screen.getByRole("button", { name: "add" }).focus();
    await tooltipPart.load();
    await settle();
  });
  expect(screen.getByRole("tooltip").textContent).toBe("Add the package");
  await act(async () => {
    screen.getByRole("button", { name: "backup" }).focus();
    await settle();
  });
  expect(screen.queryByRole("tooltip")).toBeNull();
  expect(document.activeElement).toBe(screen.getByRole("button", { name: "backup" }));
  // Its content gone while it shows, a tooltip closes, its control keeping the focus.
  const add = screen.getByRole("button", { name: "add" });
  await act(async () => {
    add.focus();
    await settle();
  });
  expect(screen.getByRole("tooltip").textContent).toBe("Add the package");
  rerender(wrapped(""));
  await act(settle);
  expect(screen.queryByRole("tooltip")).toBeNull();
  expect(document.activeElement).toBe(add);
});
