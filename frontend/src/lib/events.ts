// The event bridge: subscribe to events the program sends (from any source),
// and emit events to it. A subscription is in place when `listen` resolves:
// events sent after that reach the handler.

import { getTransport } from "@/lib/connection";
import { registerCallback, runCallback, unregisterCallback } from "@/lib/bindings";

export interface BackendEvent<P = unknown> {
  event: string;
  id: number;
  payload: P;
}

export type EventCallback<P = unknown> = (event: BackendEvent<P>) => void;
export type UnlistenFn = () => void;

// Subscriptions by event name: callback ids in subscription order.
const subscriptions = new Map<string, Set<number>>();
let dispatching: (() => void) | null = null;

function ensureDispatch(): void {
  if (dispatching) return;
  dispatching = getTransport().onEvent((event, payload) => {
    const ids = subscriptions.get(event);
    if (!ids) return;
    for (const id of [...ids]) runCallback(id, { event, id, payload });
  });
}

export async function listen<P = unknown>(event: string, handler: EventCallback<P>): Promise<UnlistenFn> {
  ensureDispatch();
  const id = registerCallback(handler as (value: unknown) => void);
  let ids = subscriptions.get(event);
  if (!ids) subscriptions.set(event, (ids = new Set()));
  ids.add(id);
  try {
    await getTransport().listen(event);
  } catch (error) {
    ids.delete(id);
    unregisterCallback(id);
    throw error;
  }
  let done = false;
  return () => {
    if (done) return;
    done = true;
    unlisten(event, id);
  };
}

function unlisten(event: string, id: number): void {
  const ids = subscriptions.get(event);
  if (!ids?.delete(id)) return;
  if (ids.size === 0) subscriptions.delete(event);
  unregisterCallback(id);
  getTransport().unlisten(event);
}

// Async, so that a failure reaches the caller as a rejection, as a command's does.
// eslint-disable-next-line @typescript-eslint/require-await
export async function emit(event: string, payload?: unknown): Promise<void> {
  getTransport().emit(event, payload);
}

// For the tests: forget every subscription and the transport they were made on.
export function resetEventsForTesting(): void {
  dispatching?.();
  dispatching = null;
  subscriptions.clear();
}
