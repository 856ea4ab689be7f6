// The command client: one function per command of the program, taking one
// object of its arguments by their camelCase keys, as the program reads them,
// and sending those keys alone. A function without arguments ignores whatever
// it is called with, so pages can pass it straight to a query as its loading
// function.

import { getTransport } from "@/lib/connection";
import type * as T from "@/lib/bindings-types";
import { commandClient, type CommandName, type StreamedCommandName } from "@/lib/generated/commands";

export type * from "@/lib/bindings-types";

export function invoke<R = unknown>(command: string, args: Record<string, unknown> = {}, options?: unknown): Promise<R> {
  void options; // no transport option exists; kept so callers of the bridge's form still work
  return getTransport().invoke(command, args) as Promise<R>;
}

// Functions the program may call back later (event handlers), by number.
const callbacks = new Map<number, { fn: (value: unknown) => void; once: boolean }>();
let nextCallbackId = 1;

export function registerCallback(fn: (value: unknown) => void, once = false): number {
  const id = nextCallbackId++;
  callbacks.set(id, { fn, once });
  return id;
}

export function runCallback(id: number, value: unknown): void {
  const entry = callbacks.get(id);
  if (!entry) return;
  if (entry.once) callbacks.delete(id);
  entry.fn(value);
}

export function unregisterCallback(id: number): void {
  callbacks.delete(id);
}

// Calls a command; what it answers is the command's row of CommandAnswers.
function call<C extends keyof T.CommandAnswers>(command: C, args?: Record<string, unknown>): Promise<T.CommandAnswers[C]> {
  return invoke<T.CommandAnswers[C]>(command, args);
}

// One function per command of the program's table, written by the build
// (lib/generated/commands.ts).
export const commands = commandClient(call);

// The answer types name exactly the table's commands, and the streamed types
// exactly its streamed ones: tsc fails on a command added, renamed or removed
// on one side only.
type Same<A, B> = [A] extends [B] ? ([B] extends [A] ? true : false) : false;
export type AnswersNameTheTable = Expect<Same<keyof T.CommandAnswers, CommandName>>;
export type StreamsNameTheTable = Expect<Same<keyof T.StreamedCommands, StreamedCommandName>>;
type Expect<Holds extends true> = Holds;
