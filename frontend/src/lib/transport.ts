// The one connection to the program: a WebSocket on /ipc of the page's own
// origin, speaking the program's wire protocol (JSON text messages tagged by
// "type"). Pages never see it: they use the command client (bindings.ts) and
// the event bridge (events.ts).
//
// Every connection starts with the sign-in of session.ts: the program proves
// that it holds the session's secret before the page proves it too, and
// nothing the page has to say leaves before that, nor is anything that comes
// taken for the program's. When the connection drops, every unanswered call
// fails with "connection lost", the state turns to "reconnecting" (the shell
// shows an overlay), and the client reconnects with back-off, subscribes again
// to every event it was listening to and tells its observers, who refresh what
// they show.
//
// The program that signed this page in can end, and another process can take
// its port. So the client gives up, for good, on a listener that does not
// prove the session ("gone"), and on a program that has not answered at all
// for a while ("gone" too: a restarted program listens on another port with
// another secret, so this page will not reach it again). Having given up, it
// forgets the secret and tries no more. A tab that holds no secret (a new tab,
// or one that gave up and was reloaded) cannot sign in at all ("restarted").

import { beginSignIn, forgetSession, type SignIn } from "@/lib/session";

export type ConnectionState = "connecting" | "open" | "reconnecting" | "restarted" | "gone";

export const CONNECTION_LOST = "connection lost";
// What a load of the page's code fails with once the program has gone.
export const PROGRAM_GONE = "the program is gone";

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
  createSocket?: (url: string, protocols: string[]) => SocketLike;
  // A sign-in for the next connection, or null when the page has no session.
  // The default uses this tab's secret (session.ts).
  signIn?: () => SignIn | null;
  // Forgets the session once the program is gone.
  forgetSession?: () => void;
  // Back-off between reconnect attempts, in milliseconds.
  retryDelays?: readonly number[];
  setTimer?: (fn: () => void, ms: number) => unknown;
  now?: () => number;
  // How long an attempt may take to reach a program that proves itself.
  helloTimeoutMs?: number;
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
  startup?: unknown;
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
// A program that was only held up (stopped, or the machine asleep) still
// takes connections but answers none: an attempt ends after this long.
export const HELLO_TIMEOUT_MS = 10_000;

export class Transport {
  private socket: SocketLike | null = null;
  // The sign-in of the socket above, and whether its program has proved
  // itself: until then the socket is only a listener on the port.
  private signIn: SignIn | null = null;
  private helloSeen = false;
  private signedIn = false;
  private state: ConnectionState = "connecting";
  // Given up on for good: no more attempts.
  private stopped = false;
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
  // Failed attempts in a row that found no program proving itself, and since
  // when the connection has been down.
  private unanswered = 0;
  private downSince: number | null = null;
  private everOpened = false;
  // The start-up script that the program hands over with its first
  // sign-in's acknowledgement; null when there is none to have.
  private startup: string | null | undefined = undefined;
  private readonly startupWaiters: ((script: string | null) => void)[] = [];
  private readonly options: Required<TransportOptions>;

  constructor(options: TransportOptions) {
    this.options = {
      createSocket: (url, protocols) => new WebSocket(url, protocols) as unknown as SocketLike,
      signIn: () => beginSignIn(),
      forgetSession,
      retryDelays: DEFAULT_RETRY_DELAYS,
      setTimer: (fn, ms) => setTimeout(fn, ms),
      now: () => Date.now(),
      helloTimeoutMs: HELLO_TIMEOUT_MS,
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

  // Resolves while the program that signed this page in is connected, at once
  // or once it is again; rejects with PROGRAM_GONE once the page has given up
  // on it. What the page loads from its origin then can only come from that
  // program: it holds the port for as long as it holds the connection.
  whenSignedIn(): Promise<void> {
    if (this.state === "open") return Promise.resolve();
    if (this.stopped) return Promise.reject(new Error(PROGRAM_GONE));
    return new Promise((resolve, reject) => {
      const stop = this.onStateChange((state) => {
        if (state === "open") resolve();
        else if (this.stopped) reject(new Error(PROGRAM_GONE));
        else return;
        stop();
      });
    });
  }

  // The text of the program's start-up script (app/server/protocol.hpp), from
  // the first connection that signs in; null when the page has no session, the
  // program has none, or the page gave up before it signed in.
  startupScript(): Promise<string | null> {
    if (this.startup !== undefined) return Promise.resolve(this.startup);
    return new Promise((resolve) => this.startupWaiters.push(resolve));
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
    if (this.state !== "open" && this.state !== "connecting") return; // renewed on reconnect
    try {
      await this.sendListen(event);
    } catch (error) {
      if (error === CONNECTION_LOST) return; // renewed on reconnect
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
    if (this.socket && this.signedIn && this.socket.readyState === OPEN) {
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
    const signIn = this.options.signIn();
    if (!signIn) return this.giveUp("restarted");
    const socket = this.options.createSocket(this.options.url, signIn.protocols);
    this.socket = socket;
    this.signIn = signIn;
    this.helloSeen = false;
    this.signedIn = false;
    socket.onopen = () => {};
    socket.onmessage = (ev) => this.onMessage(socket, ev.data);
    socket.onclose = () => this.onClose(socket);
    socket.onerror = () => {};
    // Whatever holds the port must prove itself in time; an attempt that
    // hangs is a failed one.
    this.options.setTimer(() => {
      if (socket === this.socket && !this.signedIn) socket.close();
    }, this.options.helloTimeoutMs);
  }

  // The first message of a connection is the program's hello; the page signs
  // in only when it proves the session, and gives up on whoever sent anything
  // else.
  private async answerHello(socket: SocketLike, data: unknown): Promise<void> {
    if (this.helloSeen) return; // the program says nothing more before the page signs in
    this.helloSeen = true;
    let hello: unknown;
    try {
      hello = typeof data === "string" ? JSON.parse(data) : null;
    } catch {
      hello = null;
    }
    const signIn = await this.signIn!.answer(hello);
    if (socket !== this.socket) return; // closed meanwhile
    if (!signIn) {
      console.error("whatever listens at the program's address does not hold this page's session");
      socket.close();
      return this.giveUp("gone");
    }
    socket.send(JSON.stringify(this.startup === undefined ? { ...signIn, startup: true } : signIn));
    this.signedIn = true;
    this.onSignedIn(socket);
  }

  private onSignedIn(socket: SocketLike): void {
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

  private onMessage(socket: SocketLike, data: unknown): void {
    if (socket !== this.socket) return;
    if (!this.signedIn) {
      void this.answerHello(socket, data);
      return;
    }
    if (typeof data !== "string") return;
    let parsed: Message | Message[];
    try {
      parsed = JSON.parse(data) as Message | Message[];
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
      case "signed-in":
        if (this.startup === undefined) this.settleStartup(typeof message.startup === "string" ? message.startup : null);
        return;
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

  private settleStartup(script: string | null): void {
    this.startup = script;
    for (const waiter of this.startupWaiters.splice(0)) waiter(script);
  }

  private onClose(socket: SocketLike): void {
    if (socket !== this.socket) return;
    const provedItself = this.signedIn;
    this.socket = null;
    this.signIn = null;
    this.signedIn = false;
    this.closeDialogs();
    if (this.stopped) return;
    this.failPending();
    this.downSince ??= this.options.now();
    // A connection that the program closed after proving itself (at its cap
    // of connections, say) shows the program is there.
    this.unanswered = provedItself ? 0 : this.unanswered + 1;
    const downFor = this.options.now() - this.downSince;
    if (this.unanswered >= GONE_AFTER_ATTEMPTS && downFor >= GONE_AFTER_MS) return this.giveUp("gone");
    this.setState("reconnecting");
    const delays = this.options.retryDelays;
    const delay = delays[Math.min(this.attempt, delays.length - 1)];
    this.attempt += 1;
    this.options.setTimer(() => this.connect(), delay);
  }

  // No program that this page can reach is there any more: forget the
  // session, try no more, and fail whatever waits.
  private giveUp(state: "restarted" | "gone"): void {
    this.stopped = true;
    this.options.forgetSession();
    const socket = this.socket;
    this.socket = null;
    this.signIn = null;
    this.signedIn = false;
    socket?.close();
    this.closeDialogs();
    this.failPending();
    if (this.startup === undefined) this.settleStartup(null);
    this.setState(state);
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
}
