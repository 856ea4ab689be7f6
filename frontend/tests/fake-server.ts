// The program's side of the wire protocol, in memory: greets each connection
// with its hello and takes the page's sign-in, answers calls and a chooser's
// requests with the handlers a test gives, acknowledges listens, delivers
// events to subscribed connections, and can drop a connection, take none, or
// be something else on the port.
//
// Its sign-in stands in for the HMAC proofs of lib/session.ts (tested there):
// the program proves itself with "program:<the page's nonce>", the page with
// "page:<the page's nonce>".

import type { SignIn } from "@/lib/session";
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

  constructor(
    private readonly server: FakeServer,
    readonly nonce: string,
  ) {}

  send(data: string): void {
    if (this.readyState !== 1) throw new Error("send on a closed socket");
    this.server.received.push(JSON.parse(data) as Record<string, unknown>);
    queueMicrotask(() => this.server.handle(this, JSON.parse(data) as Record<string, unknown>));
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
  // "accept"; "busy": the program proves itself and closes the connection (at
  // its cap of connections); "impostor": another listener on the port, whose
  // hello proves nothing; "silent": a listener that never says hello;
  // "gone": nothing listens.
  mode: "accept" | "busy" | "impostor" | "silent" | "gone" = "accept";
  // The start-up script the program hands over at sign-in.
  startupScript: string | null = "globalThis.brumoGlobalInfo = {}";
  // Whether the page has no session to sign in with, and whether it forgot it.
  noSession = false;
  forgotten = false;
  // The time the transport reads, moved on by the tests.
  now = 0;
  connects = 0;
  // While held, each reconnect attempt waits for `step()`.
  held = false;
  private readonly waiting: (() => void)[] = [];
  // The time-outs of attempts waiting for a hello; `timeOut()` runs them.
  private readonly helloTimers: (() => void)[] = [];
  private nonces = 0;
  private transport: Transport | null = null;

  on(command: string, handler: Handler): this {
    this.handlers.set(command, handler);
    return this;
  }

  socket(protocols: string[]): FakeSocket {
    const nonce = protocols.find((p) => p.startsWith("quelb-hello."))?.slice("quelb-hello.".length) ?? "";
    const socket = new FakeSocket(this, nonce);
    this.connects += 1;
    queueMicrotask(() => {
      if (this.mode === "gone") {
        socket.readyState = 3;
        socket.onclose?.({});
        return;
      }
      this.sockets.add(socket);
      socket.readyState = 1;
      socket.onopen?.({});
      if (this.mode === "silent") return;
      socket.deliver({ type: "hello", nonce: "s", proof: this.mode === "impostor" ? "program:guessed" : `program:${nonce}` });
    });
    return socket;
  }

  private signIn(): SignIn | null {
    if (this.noSession) return null;
    const nonce = `n${++this.nonces}`;
    return {
      protocols: ["quelb", `quelb-hello.${nonce}`],
      answer: async (hello) => {
        const { type, proof } = (hello ?? {}) as Record<string, unknown>;
        return type === "hello" && proof === `program:${nonce}` ? { type: "sign-in", proof: `page:${nonce}` } : null;
      },
    };
  }

  // A transport over this server, installed as the page's connection.
  connect(): Transport {
    resetEventsForTesting();
    const transport = new Transport({
      url: "ws://fake/ipc",
      createSocket: (_url, protocols) => this.socket(protocols),
      signIn: () => this.signIn(),
      forgetSession: () => (this.forgotten = true),
      retryDelays: [0],
      setTimer: (fn, ms) => {
        if (ms === FakeServer.HELLO_TIMEOUT_MS) this.helloTimers.push(fn);
        else if (this.held) this.waiting.push(fn);
        else setTimeout(fn, 1);
      },
      now: () => this.now,
      helloTimeoutMs: FakeServer.HELLO_TIMEOUT_MS,
    });
    setTransport(transport);
    this.transport = transport;
    return transport;
  }

  static readonly HELLO_TIMEOUT_MS = 60_000;

  // Every attempt so far that waits for its hello runs out of time.
  timeOut(): void {
    for (const fn of this.helloTimers.splice(0)) fn();
  }

  emit(event: string, payload: unknown): void {
    for (const socket of [...this.sockets]) if (socket.listening.has(event)) socket.deliver({ type: "event", event, payload });
  }

  // Makes the next reconnect attempt and waits until the transport has
  // judged its failure and planned the one after, has opened, or has given up.
  async step(): Promise<void> {
    while (this.waiting.length === 0 && !this.givenUp()) await settle();
    this.waiting.shift()?.();
    while (this.waiting.length === 0 && this.sockets.size === 0 && !this.givenUp()) await settle();
    await settle();
  }

  private givenUp(): boolean {
    const state = this.transport?.getState();
    return state === "gone" || state === "restarted";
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
      case "sign-in":
        if (message.proof !== `page:${socket.nonce}` || this.mode === "busy") return socket.drop();
        socket.deliver(message.startup ? { type: "signed-in", startup: this.startupScript } : { type: "signed-in" });
        return;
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
