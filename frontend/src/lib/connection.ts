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

// Loads a part of the page's code: every dynamic import of the page goes
// through here (the build wraps each one, vite.config.ts). Code comes from the
// page's origin, which is whoever listens on the program's port: only while
// the program that signed this page in is connected is that the program. So
// a load waits while the connection is down, and fails once the page has given
// up on the program. Its failure never reads as a missing module, on which the
// router would reload the page from whatever listens there now.
export async function loadCode<T>(load: () => Promise<T>): Promise<T> {
  await getTransport().whenSignedIn();
  try {
    return await load();
  } catch (error) {
    throw new Error("a part of the page could not be loaded", { cause: error });
  }
}
