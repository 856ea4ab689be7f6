import { describe, expect, it, beforeEach } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { DialogRoot, loadDialogFrame, openDialog, showDialog, type DialogContext } from "@/lib/dialog";
import { adoptPageStyleNonce } from "@/lib/style-nonce";

function Question({ dialog, text }: { dialog: DialogContext<string>; text: string }) {
  return (
    <div>
      <p>{text}</p>
      <button onClick={() => dialog.close("yes")}>answer</button>
      <button onClick={() => dialog.error(new Error("refused"))}>fail</button>
    </div>
  );
}

const stateOf = (text: string) => screen.getByText(text).closest("[data-dialog-state]")?.getAttribute("data-dialog-state");

beforeEach(async () => {
  render(<DialogRoot />);
  // The frame loads a moment after the page has drawn.
  await act(() => loadDialogFrame());
});

describe("dialog manager", () => {
  it("shows nothing for a handle that never had content", () => {
    const handle = openDialog();
    handle.close();
    handle.close();
    expect(document.querySelectorAll("[data-dialog-state]")).toHaveLength(0);
  });

  it("keeps an answered question visible and inert until the flow replaces it", async () => {
    const handle = openDialog();
    let answer: Promise<string>;
    act(() => {
      answer = handle.ask(Question, { text: "sure?" });
    });
    expect(stateOf("sure?")).toBe("asking");
    expect(() => handle.replace(<p>other</p>)).toThrow("another ask in progress");
    expect(() => handle.ask(Question, { text: "again" })).toThrow("another ask in progress");
    await act(async () => {
      fireEvent.click(screen.getByText("answer"));
    });
    await expect(answer!).resolves.toBe("yes");
    expect(stateOf("sure?")).toBe("asked");
    expect(screen.getByText("sure?").closest("[inert]")).not.toBeNull();
    act(() => handle.replace(<p>working</p>));
    expect(stateOf("working")).toBe("content");
  });

  it("rejects the question with the dialog's error", async () => {
    const handle = openDialog();
    let answer: Promise<string>;
    act(() => {
      answer = handle.ask(Question, { text: "q" });
    });
    const failed = expect(answer!).rejects.toThrow("refused");
    await act(async () => {
      fireEvent.click(screen.getByText("fail"));
    });
    await failed;
  });

  it("closes a one-question dialog with its answer and spends the handle", async () => {
    let answer: Promise<string>;
    act(() => {
      answer = showDialog(Question, { text: "one" });
    });
    await act(async () => {
      fireEvent.click(screen.getByText("answer"));
    });
    await expect(answer!).resolves.toBe("yes");
    expect(screen.queryByText("one")).toBeNull();
  });

  it("ignores the Escape key", () => {
    let handle: ReturnType<typeof openDialog>;
    act(() => {
      handle = openDialog(<p>modal</p>);
    });
    fireEvent.keyDown(screen.getByText("modal"), { key: "Escape" });
    expect(screen.getByText("modal").closest('[role="dialog"]')?.getAttribute("data-state")).toBe("open");
    act(() => handle!.close());
  });

  it("is modal: the page behind is hidden and locked, outside clicks do not close it, and its style carries the page's nonce", () => {
    const meta = document.createElement("meta");
    meta.setAttribute("property", "csp-nonce");
    meta.setAttribute("content", "cGFnZSBub25jZQ==");
    document.head.append(meta);
    adoptPageStyleNonce();
    const behind = render(<button>behind</button>).getByText("behind");
    let handle: ReturnType<typeof openDialog>;
    act(() => {
      handle = openDialog(<button>inside</button>);
    });
    expect(behind.closest("[aria-hidden=true]")).not.toBeNull();
    expect(document.body.style.pointerEvents).toBe("none");
    const locks = [...document.head.querySelectorAll("style")].filter((s) => s.textContent?.includes("overflow: hidden"));
    expect(locks.length).toBeGreaterThan(0);
    for (const lock of locks) expect(lock.getAttribute("nonce")).toBe("cGFnZSBub25jZQ==");
    fireEvent.pointerDown(behind);
    expect(screen.getByText("inside").closest('[role="dialog"]')?.getAttribute("data-state")).toBe("open");
    act(() => handle!.close());
    meta.remove();
  });

  it("refuses a second root and needs one", () => {
    expect(() => render(<DialogRoot />)).toThrow("Multiple DialogRoot is mounted");
  });
});

describe("without a root", () => {
  it("refuses to open a dialog", () => {
    cleanup();
    expect(() => openDialog()).toThrow("No Root is mounted");
  });
});
