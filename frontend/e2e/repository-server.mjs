// A package repository on 127.0.0.1 for the browser tests: the repository
// document and one zip per package version, built in memory. Every request is
// recorded, so a test can tell what the program downloaded.
import { createServer } from "node:http";
import { once } from "node:events";
import { createHash } from "node:crypto";
import { crc32 } from "node:zlib";
import { track } from "./running.mjs";

// A zip of stored (uncompressed) entries: enough for the program's installer,
// which reads any zip, and small enough to keep here.
export function storedZip(files) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, text] of Object.entries(files)) {
    const nameBytes = Buffer.from(name, "utf8");
    const data = Buffer.from(text, "utf8");
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(0x0800, 6); // names are UTF-8
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(nameBytes.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(0x0800, 8);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBytes.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, nameBytes, data);
    centrals.push(central, nameBytes);
    offset += local.length + nameBytes.length + data.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(centrals.length / 2, 8);
  end.writeUInt16LE(centrals.length / 2, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}

// `packages` maps a package name to its versions, each a partial manifest
// (displayName, vpmDependencies, unity, ...; a zipSHA256 given there is
// published instead of the zip's own). Serves the document at
// /repository.json, the zips at /zips/<name>-<version>.zip and, for the
// program's update check, a release older than any at /release.json.
//
// Two more fields of a version shape its download and are not published:
// `$filler`, a number of bytes the zip carries in one more file, and `$pace`,
// { bytesPerTick, tickMs }: the zip is then sent that many bytes at a time,
// a tick apart, all but its last byte, which waits for `release(name,
// version)`. A test sees the download under way for as long as it needs.
export async function startRepositoryServer({ id, name, packages }) {
  const zips = new Map();
  const paces = new Map();
  const released = new Set();
  const holding = new Map();
  const requests = [];
  const sendPaced = (path, zip, { bytesPerTick, tickMs }, response) => {
    response.writeHead(200, { "content-type": "application/zip", "content-length": zip.length });
    let sent = 0;
    let timer = null;
    const finish = () => {
      holding.delete(path);
      if (!response.destroyed) response.end(zip.subarray(sent));
    };
    const tick = () => {
      if (response.destroyed) return;
      const end = Math.min(sent + bytesPerTick, zip.length - 1);
      response.write(zip.subarray(sent, end));
      sent = end;
      if (sent < zip.length - 1) timer = setTimeout(tick, tickMs);
      else if (released.has(path)) finish();
      else holding.set(path, finish);
    };
    response.on("close", () => {
      clearTimeout(timer);
      holding.delete(path);
    });
    tick();
  };
  const server = createServer((request, response) => {
    requests.push(request.url);
    if (request.url === "/repository.json") {
      response.writeHead(200, { "content-type": "application/json" });
      response.end(JSON.stringify(document));
      return;
    }
    if (request.url === "/release.json") {
      // The program's update check, pointed here: an old release, so no update.
      response.writeHead(200, { "content-type": "application/json" });
      response.end(JSON.stringify({ version: "v0.0.1", notes: "", platforms: {} }));
      return;
    }
    const zip = zips.get(request.url);
    if (!zip) {
      response.writeHead(404);
      response.end();
      return;
    }
    const pace = paces.get(request.url);
    if (pace) return sendPaced(request.url, zip, pace, response);
    response.writeHead(200, { "content-type": "application/zip", "content-length": zip.length });
    response.end(zip);
  });
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  // Once, whether the test stops it or the test runner ends it.
  let stopped = null;
  const stop = () => {
    stopped ??= (async () => {
      const closed = once(server, "close");
      server.closeAllConnections();
      server.close();
      await closed;
      untrack();
    })();
    return stopped;
  };
  const untrack = track(`the repository server ${name}`, stop);
  const origin = `http://127.0.0.1:${server.address().port}`;
  const document = { name, id, url: `${origin}/repository.json`, author: "e2e", packages: {} };
  for (const [packageName, versions] of Object.entries(packages)) {
    const entry = { versions: {} };
    for (const [version, { $filler, $pace, ...fields }] of Object.entries(versions)) {
      const manifest = { name: packageName, version, displayName: packageName, ...fields };
      const zip = storedZip({
        "package.json": JSON.stringify(manifest, null, 2),
        "Runtime/Marker.txt": `${packageName} ${version}\n`,
        ...($filler ? { "Runtime/Filler.bin": "x".repeat($filler) } : {}),
      });
      const path = `/zips/${packageName}-${version}.zip`;
      zips.set(path, zip);
      if ($pace) paces.set(path, $pace);
      entry.versions[version] = {
        ...manifest,
        url: `${origin}${path}`,
        zipSHA256: fields.zipSHA256 ?? createHash("sha256").update(zip).digest("hex"),
      };
    }
    document.packages[packageName] = entry;
  }
  return {
    url: document.url,
    origin,
    requests,
    // The size of a version's zip.
    zipSize: (packageName, version) => zips.get(`/zips/${packageName}-${version}.zip`).length,
    // Lets a paced download of that version end, now or when it gets there.
    release(packageName, version) {
      const path = `/zips/${packageName}-${version}.zip`;
      released.add(path);
      holding.get(path)?.();
    },
    stop,
  };
}
