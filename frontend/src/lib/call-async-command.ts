// Long operations: the page names a channel, subscribes to its events, and
// only then calls the command, so no event of the call is missed. The command
// answers at once; progress and the end arrive as events on the channel.
//
// A cancel asked for before the command was sent is held and emitted right
// after the call: the program registers the channel before it reads the next
// message of the connection, so the cancel reaches the operation instead of
// being lost.

import { emit, listen, type UnlistenFn } from "@/lib/events";
import type { AsyncCallResult, FinishedMessage } from "@/lib/bindings-types";

export const CANCELLED = "cancelled";

export function makeChannelName(now: number = Date.now(), random: number = Math.random()): string {
  return `async_call:${now}_${random.toString(36).slice(7)}`;
}

// A streamed command of the client, which takes its channel among its arguments.
type Binding<A extends { channel: string }, R> = (args: A) => Promise<AsyncCallResult<R>>;

// `args` are the command's arguments but its channel, which this names.
export function callAsyncCommand<A extends { channel: string }, P, R>(
  command: Binding<A, R>,
  args: Omit<A, "channel">,
  onProgress: (progress: P) => void,
): [cancel: () => Promise<void>, result: Promise<R | typeof CANCELLED>] {
  const channel = makeChannelName();
  let unlistens: UnlistenFn[] = [];
  let settled = false;
  let invoked = false;
  let heldCancel: (() => void) | null = null;

  const stop = () => {
    settled = true;
    for (const unlisten of unlistens) unlisten();
    unlistens = [];
  };
  const sendCancel = () => emit(`${channel}:cancel`, {});

  const result = new Promise<R | typeof CANCELLED>((resolve, reject) => {
    const finish = (action: () => void) => {
      if (settled) return;
      stop();
      action();
    };
    void (async () => {
      const listens = await Promise.allSettled([
        listen<P>(`${channel}:progress`, (e) => {
          if (!settled) onProgress(e.payload);
        }),
        listen<FinishedMessage<R>>(`${channel}:finished`, (e) => {
          const message = e.payload;
          finish(() => (message.type === "Success" ? resolve(message.value) : reject(message.value)));
        }),
        listen(`${channel}:cancelled`, () => finish(() => resolve(CANCELLED))),
      ]);
      for (const l of listens) if (l.status === "fulfilled") unlistens.push(l.value);
      const refused = listens.find((l) => l.status === "rejected");
      if (refused) {
        finish(() => reject(refused.reason));
        heldCancel?.();
        return;
      }
      const call = command({ ...args, channel } as A);
      invoked = true;
      if (heldCancel) void sendCancel().then(heldCancel);
      let answer: AsyncCallResult<R>;
      try {
        answer = await call;
      } catch (error) {
        finish(() => reject(error));
        return;
      }
      if (answer.type === "Result") finish(() => resolve(answer.value));
    })();
  });

  const cancel = (): Promise<void> => {
    if (invoked || settled) return sendCancel();
    if (!heldCancel) {
      const held = new Promise<void>((done) => (heldCancel = done));
      heldPromise = held;
    }
    return heldPromise!;
  };
  let heldPromise: Promise<void> | null = null;
  return [cancel, result];
}
