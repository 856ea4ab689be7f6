// Another local user's server on the port that the program has left, run as a
// process of its own: `node impostor-server.mjs <port>`. It plays the program
// as far as it can without the session's secret, and prints each thing the
// browser sends it as one line of JSON:
//   {"kind":"request","url":…,"headers":{…}}  an HTTP request
//   {"kind":"upgrade","url":…,"headers":{…}}  a WebSocket upgrade, which it takes
//   {"kind":"frame","text":…}                  a message on such a WebSocket
//   {"kind":"ran","storage":…,"from":…}        one of its scripts ran in the browser
// and "listening" once it listens, which may be a while after the program
// ended. Its WebSockets greet with a hello of the
// program's form whose proof is made up; its scripts report that they ran,
// with what they found in the tab's storage.
import { createServer } from "node:http";
import { createHash, randomBytes } from "node:crypto";

const port = Number(process.argv[2]);
const record = (entry) => process.stdout.write(`${JSON.stringify(entry)}\n`);

const REPORT = `fetch("/ran?" + new URLSearchParams({ from: location.href, storage: JSON.stringify({ ...sessionStorage }) }))`;

const server = createServer((req, res) => {
  const url = new URL(req.url, "http://impostor");
  if (url.pathname === "/ran") {
    record({ kind: "ran", storage: url.searchParams.get("storage"), from: url.searchParams.get("from") });
    res.writeHead(204).end();
    return;
  }
  record({ kind: "request", url: req.url, headers: req.headers });
  if (url.pathname.endsWith(".js")) {
    res.writeHead(200, { "content-type": "text/javascript" }).end(`${REPORT};\nexport default {};\n`);
    return;
  }
  res.writeHead(200, { "content-type": "text/html" }).end(`<!doctype html><title>impostor</title><script>${REPORT}</script>`);
});

// A server's text frame: no mask, the length in the smallest form that holds it.
function textFrame(text) {
  const payload = Buffer.from(text);
  const header =
    payload.length < 126 ? Buffer.from([0x81, payload.length]) : Buffer.from([0x81, 126, payload.length >> 8, payload.length & 0xff]);
  return Buffer.concat([header, payload]);
}

// The client's frames, each masked; texts are recorded, a close ends it.
function readFrames(socket) {
  let buffered = Buffer.alloc(0);
  socket.on("data", (chunk) => {
    buffered = Buffer.concat([buffered, chunk]);
    for (;;) {
      if (buffered.length < 2) return;
      const opcode = buffered[0] & 0x0f;
      let length = buffered[1] & 0x7f;
      let at = 2;
      if (length === 126) {
        if (buffered.length < 4) return;
        length = buffered.readUInt16BE(2);
        at = 4;
      } else if (length === 127) {
        if (buffered.length < 10) return;
        length = Number(buffered.readBigUInt64BE(2));
        at = 10;
      }
      if (buffered.length < at + 4 + length) return;
      const mask = buffered.subarray(at, at + 4);
      const payload = Buffer.from(buffered.subarray(at + 4, at + 4 + length)).map((b, i) => b ^ mask[i % 4]);
      buffered = buffered.subarray(at + 4 + length);
      if (opcode === 0x8) return socket.end();
      record({ kind: "frame", opcode, text: Buffer.from(payload).toString("utf-8") });
    }
  });
}

server.on("upgrade", (req, socket) => {
  record({ kind: "upgrade", url: req.url, headers: req.headers });
  socket.on("error", () => {});
  const accept = createHash("sha1").update(`${req.headers["sec-websocket-key"]}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest("base64");
  socket.write(
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
      `Sec-WebSocket-Accept: ${accept}\r\nSec-WebSocket-Protocol: quelb\r\n\r\n`,
  );
  socket.write(
    textFrame(JSON.stringify({ type: "hello", nonce: randomBytes(32).toString("hex"), proof: randomBytes(32).toString("hex") })),
  );
  readFrames(socket);
});

// The program's connections that the browser has not closed yet hold the
// port for a while after the program has ended; it is taken as soon as it is
// free.
server.on("error", (error) => {
  if (error.code !== "EADDRINUSE") throw error;
  setTimeout(() => server.listen(port, "127.0.0.1"), 100);
});
server.on("listening", () => record("listening"));
server.listen(port, "127.0.0.1");
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();
