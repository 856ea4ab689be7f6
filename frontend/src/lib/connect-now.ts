// Opens the connection to the program as the page's code starts to run,
// before the UI runtime's modules: the handshake is done by the time the rest
// has run, so the page's first questions leave at once instead of after it.

import { getTransport } from "@/lib/connection";

getTransport();
