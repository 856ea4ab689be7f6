// The one connection to the program: a WebSocket on /ipc of the page's own
// origin, speaking the program's wire protocol (JSON text messages tagged by
// "type"). Pages never see it: they use the command client (bindings.ts) and
// the event bridge (events.ts).
//
// When the connection drops, every unanswered call fails with "connection
// lost", the state turns to "reconnecting" (the shell shows an overlay), and
// the client reconnects with back-off, subscribes again to every event it was
// listening to and tells its observers, who refresh what they show. A
// reconnect that the program refuses (its session is gone: it was restarted)
// ends in the state "restarted". A program that has not answered at all for a
// while is "gone": a restarted program listens on another port with another
// token, so this page will not reach it again. The client keeps trying
// meanwhile, slowly, in case it was only held up.

import { sessionHeaders } from "@/lib/session";

export type ConnectionState = "connecting" | "open" | "reconnecting" | "restarted" | "gone";

// What the program's address answers a page that lost its connection: it
// refuses the page's session, it answers, or nothing answers there.
export type SessionProbe = "refused" | "answering" | "unreachable";

export const CONNECTION_LOST = "connection lost";

// The part of the browser's WebSocket the client uses; tests give a fake.
export interface SocketLike {
  readonly readyState: number;
  onopen: ((ev: unknown) => void) | null;
  onclose: ((ev: unknown) => void) | null;
  onerror: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  send(data: string): void;
  close(): void;
}

export interface TransportOptions {
  url: string;
  createSocket?: (url: string) => SocketLike;
  // Asks the program whether it still knows this page's session. The default
  // probes the start-up script.
  probeSession?: () => Promise<SessionProbe>;
  // Back-off between reconnect attempts, in milliseconds.
  retryDelays?: readonly number[];
  setTimer?: (fn: () => void, ms: number) => unknown;
  now?: () => number;
}

type EventHandler = (event: string, payload: unknown) => void;

// A message of the program's, as the wire protocol writes it.
interface Message {
  type?: unknown;
  id?: unknown;
  value?: unknown;
  error?: unknown;
  event?: unknown;
  payload?: unknown;
  message?: unknown;
}

// A chooser the program asks this page to show ("dialog"), or one that ended
// ("dialog-closed"); see lib/chooser.ts.
export interface DialogMessage {
  type: "dialog" | "dialog-closed";
  dialog: number;
  [field: string]: unknown;
}
type DialogHandler = (message: DialogMessage) => void;

interface Pending {
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

const OPEN = 1;
const DEFAULT_RETRY_DELAYS = [250, 500, 1000, 2000, 4000, 5000];
// Gone for good: this many attempts in a row found nothing answering, over at
// least this long since the connection dropped. A program that is only busy
// still answers; one that ended leaves its port closed.
export const GONE_AFTER_ATTEMPTS = 5;
export const GONE_AFTER_MS = 15_000;

async function probeSession(): Promise<SessionProbe> {
  try {
    const response = await fetch("/global-info.js", { cache: "no-store", headers: sessionHeaders() });
    if (response.status === 403) return "refused";
    // Something else listens there now, or the program cannot serve its page.
    return response.ok ? "answering" : "unreachable";
  } catch {
    return "unreachable";
  }
}

export class Transport {
  private socket: SocketLike | null = null;
  private state: ConnectionState = "connecting";
  private nextId = 1;
  private readonly pending = new Map<number, Pending>();
  // Listen acknowledgements awaited, by message id.
  private readonly pendingListens = new Map<number, Pending & { event: string }>();
  // Messages written before the first connection opened.
  private queue: string[] = [];
  // Event names this page listens to, with the number of local subscribers.
  private readonly listening = new Map<string, number>();
  private readonly eventHandlers = new Set<EventHandler>();
  private readonly stateObservers = new Set<(state: ConnectionState) => void>();
  private readonly reconnectObservers = new Set<() => void>();
  private readonly dialogHandlers = new Set<DialogHandler>();
  // The choosers the program has this page show now, by number.
  private readonly openDialogs = new Set<number>();
  private attempt = 0;
  // Failed attempts in a row that found nothing answering, and since when
  // the connection has been down.
  private unanswered = 0;
  private downSince: number | null = null;
  private everOpened = false;
  private readonly options: Required<TransportOptions>;

  constructor(options: TransportOptions) {
    this.options = {
      createSocket: (url) => new WebSocket(url) as unknown as SocketLike,
      probeSession,
      retryDelays: DEFAULT_RETRY_DELAYS,
      setTimer: (fn, ms) => setTimeout(fn, ms),
      now: () => Date.now(),
      ...options,
    };
    this.connect();
  }

  getState(): ConnectionState {
    return this.state;
  }

  onStateChange(observer: (state: ConnectionState) => void): () => void {
    this.stateObservers.add(observer);
    return () => this.stateObservers.delete(observer);
  }

  // Called after a lost connection was made again and its subscriptions renewed.
  onReconnect(observer: () => void): () => void {
    this.reconnectObservers.add(observer);
    return () => this.reconnectObservers.delete(observer);
  }

  onEvent(handler: EventHandler): () => void {
    this.eventHandlers.add(handler);
    return () => this.eventHandlers.delete(handler);
  }

  // Whether the connection is down, for a moment or for good.
  isDown(): boolean {
    return this.state === "reconnecting" || this.state === "restarted" || this.state === "gone";
  }

  invoke(command: string, args: unknown): Promise<unknown> {
    return this.request({ type: "invoke", command, args: args ?? {} });
  }

  // Shows the program's choosers on this page: `handler` hears each one to
  // show and each one that closed. The program is told on every connection,
  // and the choosers of a connection that drops are closed: the program
  // answers them as cancelled.
  showDialogs(handler: DialogHandler): () => void {
    this.dialogHandlers.add(handler);
    if (this.dialogHandlers.size === 1 && this.state === "open") this.send({ type: "dialogs" });
    return () => this.dialogHandlers.delete(handler);
  }

  // A request of an open chooser ("dialog-list", "dialog-answer"), answered as a call is.
  dialogRequest(message: { type: "dialog-list" | "dialog-answer"; dialog: number; [field: string]: unknown }): Promise<unknown> {
    return this.request(message);
  }

  private request(message: { type: string; [field: string]: unknown }): Promise<unknown> {
    if (this.isDown()) return Promise.reject(CONNECTION_LOST);
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.send({ ...message, id });
    });
  }

  // Adds one local subscriber of `event`; resolves once the program delivers it.
  async listen(event: string): Promise<void> {
    const count = this.listening.get(event) ?? 0;
    this.listening.set(event, count + 1);
    if (this.state !== "open" && this.state !== "connecting") return;  // renewed on reconnect
    try {
      await this.sendListen(event);
    } catch (error) {
      if (error === CONNECTION_LOST) return;  // renewed on reconnect
      // Refused by the program: there is no subscription to end.
      const left = (this.listening.get(event) ?? 1) - 1;
      if (left > 0) this.listening.set(event, left);
      else this.listening.delete(event);
      throw error;
    }
  }

  // Removes one local subscriber; the program stops sending when none is left.
  unlisten(event: string): void {
    const count = this.listening.get(event) ?? 0;
    if (count <= 1) {
      this.listening.delete(event);
      if (count === 1) this.send({ type: "unlisten", event });
    } else {
      this.listening.set(event, count - 1);
    }
  }

  emit(event: string, payload: unknown): void {
    this.send({ type: "emit", event, payload: payload === undefined ? null : payload });
  }

  private sendListen(event: string): Promise<void> {
    const id = this.nextId++;
    return new Promise<void>((resolve, reject) => {
      this.pendingListens.set(id, { resolve: () => resolve(), reject, event });
      this.send({ type: "listen", id, event });
    });
  }

  private send(message: object): void {
    const text = JSON.stringify(message);
    if (this.socket && this.socket.readyState === OPEN) {
      this.socket.send(text);
    } else if (this.state === "connecting") {
      this.queue.push(text);
    }
    // Otherwise the connection is down: calls were refused above, and events
    // emitted now are lost like any event nobody receives.
  }

  private setState(state: ConnectionState): void {
    if (this.state === state) return;
    this.state = state;
    for (const observer of [...this.stateObservers]) observer(state);
  }

  private connect(): void {
    const socket = this.options.createSocket(this.options.url);
    this.socket = socket;
    socket.onopen = () => this.onOpen(socket);
    socket.onmessage = (ev) => this.onMessage(ev.data);
    socket.onclose = () => this.onClose(socket);
    socket.onerror = () => {};
  }

  private onOpen(socket: SocketLike): void {
    if (socket !== this.socket) return;
    this.attempt = 0;
    this.unanswered = 0;
    this.downSince = null;
    const reconnected = this.everOpened;
    this.everOpened = true;
    this.setState("open");
    if (this.dialogHandlers.size > 0) socket.send(JSON.stringify({ type: "dialogs" }));
    const queued = this.queue;
    this.queue = [];
    for (const text of queued) socket.send(text);
    if (reconnected) {
      const renewals = [...this.listening.keys()].map((event) => this.sendListen(event).catch(() => {}));
      void Promise.all(renewals).then(() => {
        for (const observer of [...this.reconnectObservers]) observer();
      });
    }
  }

  private onMessage(data: unknown): void {
    if (typeof data !== "string") return;
    let parsed: Message | Message[];
    try {
      parsed = JSON.parse(data);
    } catch {
      console.error("unreadable message from the program", data);
      return;
    }
    // Events that came close together arrive as one list of them; a handler
    // that fails keeps none of the others from theirs.
    if (!Array.isArray(parsed)) return this.handle(parsed);
    for (const message of parsed) {
      try {
        this.handle(message);
      } catch (error) {
        console.error("handling an event failed", error);
      }
    }
  }

  private handle(message: Message): void {
    switch (message.type) {
      case "ok":
      case "err": {
        const id = message.id as number;
        const call = this.pending.get(id);
        if (call) {
          this.pending.delete(id);
          if (message.type === "ok") call.resolve(message.value === undefined ? null : message.value);
          else call.reject(message.error);
          return;
        }
        const listen = this.pendingListens.get(id);
        if (listen) {
          this.pendingListens.delete(id);
          listen.reject(message.error);
        }
        return;
      }
      case "listening": {
        const listen = this.pendingListens.get(message.id as number);
        if (listen) {
          this.pendingListens.delete(message.id as number);
          listen.resolve(undefined);
        }
        return;
      }
      case "event": {
        const event = message.event as string;
        if (!this.listening.has(event)) return;
        for (const handler of [...this.eventHandlers]) handler(event, message.payload === undefined ? null : message.payload);
        return;
      }
      case "dialog":
      case "dialog-closed": {
        const dialog = message as unknown as DialogMessage;
        if (dialog.type === "dialog") this.openDialogs.add(dialog.dialog);
        else this.openDialogs.delete(dialog.dialog);
        if (dialog.type === "dialog" && this.dialogHandlers.size === 0) {
          // Nobody here shows it any more: the program must not wait on this page.
          void this.request({ type: "dialog-answer", dialog: dialog.dialog, paths: null }).catch(() => {});
          return;
        }
        for (const handler of [...this.dialogHandlers]) handler(dialog);
        return;
      }
      case "error":
        console.error("the program could not read a message:", message.message);
        return;
      default:
        console.error("unknown message from the program", message);
    }
  }

  private onClose(socket: SocketLike): void {
    if (socket !== this.socket) return;
    this.socket = null;
    this.closeDialogs();
    if (this.state === "restarted") return;
    this.failPending();
    this.downSince ??= this.options.now();
    // A program already given up on stays so until it answers again.
    if (this.state !== "gone") this.setState("reconnecting");
    void this.scheduleReconnect();
  }

  private closeDialogs(): void {
    const open = [...this.openDialogs];
    this.openDialogs.clear();
    for (const dialog of open) {
      for (const handler of [...this.dialogHandlers]) handler({ type: "dialog-closed", dialog });
    }
  }

  private failPending(): void {
    const calls = [...this.pending.values(), ...this.pendingListens.values()];
    this.pending.clear();
    this.pendingListens.clear();
    this.queue = [];
    for (const call of calls) call.reject(CONNECTION_LOST);
  }

  private async scheduleReconnect(): Promise<void> {
    // The first attempt after a drop goes straight on; only when it fails is
    // the program asked whether it still knows this page.
    if (this.attempt > 0) {
      const probe = await this.options.probeSession();
      if (probe === "refused") {
        this.setState("restarted");
        return;
      }
      this.unanswered = probe === "unreachable" ? this.unanswered + 1 : 0;
      if (probe === "answering" && this.state === "gone") this.setState("reconnecting");
      const downFor = this.options.now() - (this.downSince ?? this.options.now());
      if (this.unanswered >= GONE_AFTER_ATTEMPTS && downFor >= GONE_AFTER_MS) this.setState("gone");
    }
    const delays = this.options.retryDelays;
    const delay = delays[Math.min(this.attempt, delays.length - 1)];
    this.attempt += 1;
    this.options.setTimer(() => this.connect(), delay);
  }
}
