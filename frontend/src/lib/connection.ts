// The page's one connection to the program, made on first use. Tests put a
// transport over a fake socket in its place before anything calls out.

import { Transport } from "@/lib/transport";

let transport: Transport | null = null;

export function getTransport(): Transport {
  if (!transport) {
    const scheme = location.protocol === "https:" ? "wss:" : "ws:";
    transport = new Transport({ url: `${scheme}//${location.host}/ipc` });
  }
  return transport;
}

export function setTransport(next: Transport): void {
  transport = next;
}
