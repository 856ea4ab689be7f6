// The page's one connection to the program, made on first use. Tests put a
// transport over a fake socket in its place before anything calls out.

import { sessionSubprotocols } from "@/lib/session";
import { Transport, type SocketLike } from "@/lib/transport";

let transport: Transport | null = null;

export function getTransport(): Transport {
  if (!transport) {
    const scheme = location.protocol === "https:" ? "wss:" : "ws:";
    transport = new Transport({
      url: `${scheme}//${location.host}/ipc`,
      createSocket: (url) => new WebSocket(url, sessionSubprotocols()) as unknown as SocketLike,
    });
  }
  return transport;
}

export function setTransport(next: Transport): void {
  transport = next;
}
