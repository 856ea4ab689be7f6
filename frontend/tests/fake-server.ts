// The program's side of the wire protocol, in memory: answers calls and a
// chooser's requests with the handlers a test gives, acknowledges listens,
// delivers events to subscribed connections, and can drop a connection or
// refuse new ones.

import { Transport, type SocketLike } from "@/lib/transport";
import { setTransport } from "@/lib/connection";
import { resetEventsForTesting } from "@/lib/events";

type Handler = (args: Record<string, unknown>, server: FakeServer) => unknown;

export class CommandFailure {
  constructor(readonly error: unknown) {}
}

export class FakeSocket implements SocketLike {
  readyState = 0;
  onopen: ((ev: unknown) => void) | null = null;
  onclose: ((ev: unknown) => void) | null = null;
  onerror: ((ev: unknown) => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  readonly listening = new Set<string>();

  constructor(private readonly server: FakeServer) {}

  send(data: string): void {
    if (this.readyState !== 1) throw new Error("send on a closed socket");
    this.server.received.push(JSON.parse(data));
    queueMicrotask(() => this.server.handle(this, JSON.parse(data)));
  }

  close(): void {
    this.drop();
  }

  deliver(message: object | object[]): void {
    if (this.readyState !== 1) return;
    this.onmessage?.({ data: JSON.stringify(message) });
  }

  drop(): void {
    if (this.readyState === 3) return;
    this.readyState = 3;
    this.server.sockets.delete(this);
    this.onclose?.({});
  }
}

export class FakeServer {
  readonly handlers = new Map<string, Handler>();
  readonly received: Record<string, unknown>[] = [];
  readonly emitted: { event: string; payload: unknown }[] = [];
  readonly sockets = new Set<FakeSocket>();
  // "accept", "down" (the connection fails but the program's address
  // answers), "refused" (the session is unknown) or "gone" (nothing answers).
  mode: "accept" | "down" | "refused" | "gone" = "accept";
  // The time the transport reads, moved on by the tests.
  now = 0;
  connects = 0;
  // While held, each reconnect attempt waits for `step()`.
  held = false;
  private readonly waiting: (() => void)[] = [];

  on(command: string, handler: Handler): this {
    this.handlers.set(command, handler);
    return this;
  }

  socket(): FakeSocket {
    const socket = new FakeSocket(this);
    this.connects += 1;
    queueMicrotask(() => {
      if (this.mode === "accept") {
        this.sockets.add(socket);
        socket.readyState = 1;
        socket.onopen?.({});
      } else {
        socket.readyState = 3;
        socket.onclose?.({});
      }
    });
    return socket;
  }

  // A transport over this server, installed as the page's connection.
  connect(): Transport {
    resetEventsForTesting();
    const transport = new Transport({
      url: "ws://fake/ipc",
      createSocket: () => this.socket(),
      probeSession: async () => (this.mode === "refused" ? "refused" : this.mode === "gone" ? "unreachable" : "answering"),
      retryDelays: [0],
      setTimer: (fn) => (this.held ? this.waiting.push(fn) : setTimeout(fn, 1)),
      now: () => this.now,
    });
    setTransport(transport);
    return transport;
  }

  emit(event: string, payload: unknown): void {
    for (const socket of [...this.sockets]) if (socket.listening.has(event)) socket.deliver({ type: "event", event, payload });
  }

  // Makes the next reconnect attempt and waits until the transport has
  // judged its failure and planned the one after, or has opened.
  async step(): Promise<void> {
    while (this.waiting.length === 0) await settle();
    this.waiting.shift()!();
    while (this.waiting.length === 0 && this.sockets.size === 0) await settle();
    await settle();
  }

  dropAll(): void {
    for (const socket of [...this.sockets]) socket.drop();
  }

  messages(type: string): Record<string, unknown>[] {
    return this.received.filter((m) => m.type === type);
  }

  private answer(socket: FakeSocket, id: unknown, name: string, args: Record<string, unknown>): void {
    const handler = this.handlers.get(name);
    if (!handler) {
      socket.deliver({ type: "err", id, error: `Command ${name} not found` });
      return;
    }
    Promise.resolve()
      .then(() => handler(args, this))
      .then(
        (value) =>
          value instanceof CommandFailure
            ? socket.deliver({ type: "err", id, error: value.error })
            : socket.deliver({ type: "ok", id, value: value === undefined ? null : value }),
        (error) => socket.deliver({ type: "err", id, error: String(error) }),
      );
  }

  handle(socket: FakeSocket, message: Record<string, unknown>): void {
    switch (message.type) {
      case "invoke":
        return this.answer(socket, message.id, message.command as string, message.args as Record<string, unknown>);
      // A chooser's requests are answered as calls are, by the handler given
      // for the message's type, which gets the whole message.
      case "dialog-list":
      case "dialog-answer":
        return this.answer(socket, message.id, message.type, message);
      case "listen":
        socket.listening.add(message.event as string);
        socket.deliver({ type: "listening", id: message.id, event: message.event });
        return;
      case "unlisten":
        socket.listening.delete(message.event as string);
        return;
      case "emit":
        this.emitted.push({ event: message.event as string, payload: message.payload });
        this.emit(message.event as string, message.payload);
        return;
    }
  }
}

export const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
