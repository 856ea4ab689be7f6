// Writes url_vectors.inc: URL parsing cases with the results of Node's
// built-in URL class, so that the C++ tests need no Node at run time.
//
//   node core/url/tests/gen_url_vectors.mjs > core/url/tests/url_vectors.inc
//
// A case is [input, base?]. An input given as {hex: "..."} is raw bytes; the
// oracle sees them decoded with U+FFFD for ill-formed sequences, which is what
// the parser does with them too.

const cases = [];
const add = (input, base) => cases.push([input, base]);
const addAll = (inputs, base) => inputs.forEach((i) => add(i, base));

// Schemes, case folding, default ports, empty special paths.
addAll([
  "http://example.com", "HTTP://EXAMPLE.COM", "HtTpS://Example.Com/Path", "https://example.com:443/",
  "https://example.com:444/", "http://example.com:80/", "http://example.com:0080/", "http://example.com:080/x",
  "ws://example.com:80/", "wss://example.com:443/", "ftp://example.com:21/", "ftp://example.com:22/",
  "file://example.com:80/", "http://example.com:65535/", "http://example.com:65536/", "http://example.com:99999999999/",
  "http://example.com:/", "http://example.com:8a/", "http://example.com:-1/", "http://example.com: 80/",
  "http://[::1]:8080/", "http://[::1]:/", "sc://example.com:123/", "sc://example.com:/", "sc://:12/",
  "http://example.com?q", "http://example.com#f", "https://packages.example.com/index.json",
  "https://user:pass@example.com/", "https://user@example.com/", "https://:pass@example.com/",
  "https://:@example.com/", "https://user:@example.com/", "https://@example.com/", "http://a@b@c/",
  "http://a:b:c@d/", "http://us er:pa ss@host/", "http://%41:%42@host/", "http://ü:ö@host/",
  "http://a/b@c", "http://@/", "http://user@/", "http://:@/", "sc://@/", "sc://user@/", "sc://a@b@c/",
  "http://user:pass@", "HTTP://U:P@H:8/", "https://\u00e9:\u00e8@h/",
  "a:", "A:", "a1+-.:x", "1a:x", "+a:x", "a b:x", "http:", "https:", "http:/", "http:example.com",
  "http:/example.com", "http:\\\\example.com", "http:\\/example.com", "http:///example.com",
  "https:////example.com/x", "http:\\\\\\example.com\\a\\b", "ws:example.com", "wss://", "ftp:/x",
]);

// Hosts: forbidden code points, percent-encoding, IPv4 forms, IPv6.
addAll([
  "http://exa mple.com/", "http://exa<mple.com/", "http://exa>mple.com/", "http://exa^mple.com/",
  "http://exa|mple.com/", "http://exa%mple.com/", "http://exa%25mple.com/", "http://exa%2Emple.com/",
  "http://%65xample.com/", "http://exa%00mple.com/", "http://exa%7Fmple.com/", "http://exa\u007fmple.com/",
  "http://a*b.com/", "http://a!b$c&d'e(f)g+h,i;j=k/", "http://a_b.com/", "http://a~b.com/", "http://a`b.com/",
  "http://a{b}.com/", "http://a\"b.com/", "http://[/", "http://]/", "http://a[b]/", "http://%5B::1%5D/",
  "sc://exa mple/", "sc://exa<mple/", "sc://exa^mple/", "sc://exa|mple/", "sc://exa%mple/", "sc://ExAmPlE/",
  "sc://é/", "sc://%C3%A9/", "sc://a\u0001b/", "sc://a\"b`c{d}/", "sc://[::1]/", "sc://[::1/", "sc://[x]/",
  "diz://VPM/addRepo", "diz://vpm/addRepo?url=https%3A%2F%2Fexample.com%2Findex.json",
  "http://192.168.0.1/", "http://192.168.0.257/", "http://192.168.0.1./", "http://192.168.0.1../",
  "http://0x7f.1/", "http://0X7F.0.0.1/", "http://017700000001/", "http://0177.0.0.1/", "http://0177.1/",
  "http://4294967295/", "http://4294967296/", "http://0xffffffff/", "http://0x100000000/", "http://1.2.3/",
  "http://1.2/", "http://1/", "http://1.65536/", "http://1.2.65536/", "http://1.2.256/", "http://1.16777216/",
  "http://256.0.0.1/", "http://1.2.3.4.5/", "http://1.2.3.4.5.com/", "http://1.2.3.a/", "http://a.1.2.3/",
  "http://1.2.3.09/", "http://09.1.1.1/", "http://0x/", "http://0x.0x.0x.0x/", "http://0xg/", "http://1.0xg/",
  "http://00/", "http://0/", "http://.1.2.3/", "http://1..2/", "http://999999999999999999999/",
  "http://0x0000000000000000000001/", "http://00000000000000000000010/", "http://1.2.3.4.5./",
  "http://foo.09/", "http://foo.0x/", "http://foo.0xz/", "http://foo.09a/", "http://%30%78%37%66.1/",
  "http://１２７.0.0.1/", "http://127.0.0.1\u3002/", "http://0x7f000001./", "sc://192.168.0.257/",
  "sc://0x7f.1/", "file://0x7f.1/x", "file://1.2.3.4.5/x",
  "http://[::]/", "http://[::1]/", "http://[1::]/", "http://[1:2:3:4:5:6:7:8]/", "http://[1:2:3:4:5:6:7:8:9]/",
  "http://[1:2:3:4:5:6:7]/", "http://[1::2::3]/", "http://[:1]/", "http://[1:]/", "http://[::1:]/",
  "http://[0:0:0:0:0:0:0:1]/", "http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2:0:0:3:4]/", "http://[0:0:1:0:0:1:0:0]/",
  "http://[1:0:2:0:3:0:4:0]/", "http://[ABCD:EF01::]/", "http://[00000::1]/", "http://[0001::1]/",
  "http://[::127.0.0.1]/", "http://[::ffff:127.0.0.1]/", "http://[::ffff:1.2.3]/", "http://[::ffff:1.2.3.4.5]/",
  "http://[::ffff:1.2.3.256]/", "http://[::ffff:01.2.3.4]/", "http://[::ffff:0.2.3.4]/", "http://[1:2:3:4:5:6:1.2.3.4]/",
  "http://[1:2:3:4:5:6:7:1.2.3.4]/", "http://[::1.2.3.4x]/", "http://[::.1.2.3]/", "http://[::1.]/",
  "http://[::g]/", "http://[ ::1]/", "http://[::1]x/", "http://[::1]:80x/", "http://[::%31]/", "http://[%3A%3A1]/",
  "http://[fe80::1%25eth0]/", "http://[::1/", "http://::1]/", "http://[]/", "http://[:]/", "http://[:::]/",
  "http://[1:2:3:4:5:6:7::]/", "http://[::2:3:4:5:6:7:8]/", "http://[1:2:3:4::5:6:7:8]/", "http://[0:0::0:0:8]/",
]);

// Domains through IDNA.
addAll([
  "http://bücher.example/", "http://BÜCHER.example/", "http://xn--bcher-kva.example/", "http://XN--BCHER-KVA.example/",
  "http://faß.example/", "http://ＥＸＡＭＰＬＥ．ｃｏｍ/", "http://例え.テスト/", "http://日本語。jp/",
  "http://ex%C3%A4mple.com/", "http://%E2%80%8D.com/", "http://a\u200db.com/", "http://a\u200cb.com/",
  "http://\u00adexample.com/", "http://%C2%AD/", "http://\u00ad/", "http://xn--/", "http://xn--a/", "http://xn--a.com/",
  "http://xn--zca.com/", "http://xn--zz.com/", "http://a.xn--/", "http://-a-.com/", "http://ab--cd.com/",
  "http://a..b/", "http://.example/", "http://example../", "http://a.b.c.d.e.f/",
  "http://\u0627\u0644\u0639\u0631\u0628\u064a\u0629.example/", "http://a\u05d0.com/", "http://\u05d0a.com/",
  "http://1\u05d0.com/", "http://\u05d01.com/", "http://\ufffd.com/", "http://%ef%bf%bd.com/", "http://%ff.com/",
  "http://\u2028.com/", "http://\u3000example.com/", "http://a\u0300.com/", "http://\u0300a.com/",
  "http://ⓐⓑⓒ.com/", "http://ǅ.com/", "http://ß.com/", "http://ς.com/", "http://Σ.com/", "http://ﬀ.com/",
  "http://%F0%9F%92%A9.la/", "http://💩.la/", "http://x.💩/", "http://\u{1d7ce}.com/", "http://a%2Eb/",
  "http://a%2eb.%63om/", "http://e%CC%81.com/", "http://\u212a.com/", "http://\u0130.com/",
  "http://" + "a".repeat(64) + ".com/", "http://" + ("a".repeat(60) + ".").repeat(6) + "com/",
  "http://ab\u0661\u06f1.com/", "http://\u0661\u06f1.com/", "http://a\u2064b.com/", "http://a\u00a0b.com/",
  "http://a%00.com/", "http://a%20b.com/", "http://a%23b.com/", "http://a%2Fb.com/", "http://a%3Ab.com/",
  "http://a%3Cb.com/", "http://a%40b.com/", "http://a%5Cb.com/", "http://a%5Eb.com/", "http://a%7Cb.com/",
  "http://a%25b.com/", "http://a%7Fb.com/", "http://a%1Fb.com/", "http://a%C2%A0b.com/", "http://xn--ls8h.la/",
  "http://\u0661/", "http://xn--ab-/", "http://xn--bcher-kva-.example/", "http://\u0378.com/", "http://a\ufe0f.com/", "http://\u{e0001}.com/", "http://abc\u2488.com/", "http://\u3002/",
]);

// Paths: dot segments, backslashes, percent-encoding.
addAll([
  "http://h/a/b/../c", "http://h/a/b/./c", "http://h/a/b/..", "http://h/a/b/.", "http://h/../../..",
  "http://h/a/%2e/b", "http://h/a/%2E%2e/b", "http://h/a/.%2E/b", "http://h/a/%2e./b", "http://h/a/..%2f/b",
  "http://h/a/.../b", "http://h/./", "http://h/.", "http://h/..", "http://h/a/..?q", "http://h/a/.#f",
  "http://h\\a\\b\\..\\c", "http://h/a\\b", "sc://h/a\\b", "sc://h/a/../b", "sc://h/a/%2E%2E/b", "sc://h/..",
  "sc:/a/../b", "sc:/../b", "sc:/..", "sc://h/a/../..", "sc://h/%2e%2E", "sc:/a/./b", "sc:/.//b", "sc:/..//b", "sc:a/../b", "sc:/", "sc://", "sc:///",
  "sc:////x", "sc:///x/../..//y", "foo:///x/../..//y",
  "http://h/ \"#<>?`{}|^[]@:;=$&+,!'()*~%", "http://h/\u0000\u001f\u007f\u0080é€😀", "http://h/%", "http://h/%zz%4",
  "http://h/%41%2F%2f", "http://h/a b", "http://h/a%20b", "http://h/\t/x\n/y\r", "sc://h/ \"<>`{}|^[]",
  "sc://h/\u0001é", "http://h/a?b", "http://h/%3F", "http://h/a;b=c", "http://h/a/b/", "http://h//a//b",
  "http://h/a//../b",
]);

// Queries and fragments: the special and plain query sets, the fragment set.
addAll([
  "http://h/?a b\"#<>'`{}|^[]\\", "sc://h/?a b\"<>'`{}|^[]\\", "sc:x?a b\"<>'`", "http://h/?\u0000\u001f\u007f\u0080é",
  "http://h/?%", "http://h/?%zz", "http://h/??", "http://h/?a=b&c=d", "http://h/?#", "http://h/#",
  "http://h/# \"<>`'{}|^[]\\#?", "http://h/#\u0000\u001f\u007f\u0080é😀", "sc://h/# \"<>`", "sc:x#a b\"<>`",
  "http://h/#%", "http://h/##", "http://h/?q#f?g", "http://h/#f#g", "http://h/\u00e9?\u00e9#\u00e9",
]);

// File URLs and Windows drive letters.
addAll([
  "file:///C:/x", "file:///c|/x", "file://C:/x", "file://C|/x", "file:C:/x", "file:C|/x", "file:/C|/x",
  "file:///C:/../..", "file:///C:/a/../../b", "file:///C:", "file:///C|", "file://c:", "file:c:", "file:///C:/",
  "file:///C:a", "file:///CC:/x", "file:///1:/x", "file:///C:/x/../../../y", "file:///C%3A/x", "file:///C%7C/x",
  "file://localhost/x", "file://LOCALHOST/x", "file://localhost./x", "file://example.com/x", "file://EXAMPLE.com/x",
  "file://h/C|/x", "file:///x", "file:/x", "file:x", "file:", "file:/", "file://", "file:///", "file:////x",
  "file:\\\\h\\x", "file:\\\\\\x", "file:\\c:\\x", "file://user@h/x", "file://h:80/x", "file://[::1]/x",
  "file://%41/x", "file://a b/x", "file://bücher.example/x", "FILE:///X", "file:///x?q#f", "file:..", "file:.",
  "file:///./x", "file:///a/./../b", "file:?q", "file:#f", "file://h?q", "file://h#f", "file:/C:/../x",
  "file:///C:/x:/y", "file:/C|", "file:/C|a", "file:///a/C:/b", "file://C|a/x",
]);

// Opaque (cannot-be-a-base) paths and other nonspecialial schemes.
addAll([
  "diz:x", "diz:Some Text", "diz:a b ", "diz:a b?q", "diz:a b#f", "diz:\u0001\u007f\u0080é", "diz:a\"<>`{}|",
  "diz:%zz", "diz:?", "diz:#", "mailto:User@Example.COM", "data:text/plain,Hello World", "javascript:alert(1)",
  "urn:isbn:0451450523", "about:blank", "blob:https://example.com/uuid", "web+demo:/.//not-a-host/",
  "web+demo:/..//not-a-host/", "diz://vpm/addRepo?url=https://a.example/x.json&headers[]=K:V",
  "nonspecial:/a/b/../c", "nonspecial://h:0/", "nonspecial://h:65536/", "nonspecial://[1:2]/", "nonspecial:%2e",
]);

// Whitespace and control characters around and inside the input.
addAll([
  "  http://example.com/  ", "\u0000\u001fhttp://example.com/\u001f\u0000", "\t\nhttp://example.com/\r\n",
  "ht\ttp://exa\nmple.com/pa\rth?qu\tery#fr\nag", "http://example.com/ a ", "http://exa mple.com/", " \u00a0http://a/",
  "http://a/\u00a0", "\u3000http://a/", "http:// example.com/", "http://example.com /", "", "   ", "\t",
]);

// Raw bytes that are not UTF-8.
for (const hex of ["687474703a2f2f682f80", "687474703a2f2f682f3fc3", "687474703a2f2f682f23eda080",
                   "687474703a2f2f68ff2f", "7363ff3a78", "6469763a78f5", "687474703a2f2f682f3f2525fe"]) {
  add({ hex });
}

// Relative references against special, file, nonspecialial and opaque bases.
const httpBase = "https://user:pw@example.com:8080/a/b/c?q#f";
addAll([
  "", "x", "./x", "../x", "../../../../x", "/x", "//other/x", "///other/x", "\\\\other\\x", "\\x", "?y", "#g", "?",
  "#", ".", "..", "x/.", "x/..", "?y#g", "http:x", "http:/x", "http://x", "https:x", "https:/x", "https:\\x",
  "ftp:x", "sc:x", "file:x", ";x", "x;y", "%2e%2e/x", "a b", "//user@h2", "//:8/x", "//h:99999/", "//[::1", "//",
  "///", "/..", "//h/..", "x?y#z", "  ../x  ", "\t/x", "C:/x", "C|/x", "/C:/x", "//h\\x",
], httpBase);
const fileBase = "file:///C:/dir/sub/file.txt?q#f";
addAll([
  "", "x", "../x", "../../../x", "/x", "/D:/x", "D:/x", "D|/x", "//h/x", "//localhost/x", "///x", "?y", "#g",
  "\\x", "\\\\h\\x", "C|", "C|/", "C|x", "/C|/x", ".", "..", "file:x", "file:/x", "file:D:/x", "file:../x",
  "//C:/x", "///C:/x", "/..", "x/../..",
], fileBase);
addAll(["x", "../x", "/x", "//h/x", "?y", "#g", ".."], "file://host/a/b");
addAll(["x", "../x", "/x", "//h/x", "///x", "?y", "#g", "..", "http://x/", "sc:y", ""], "sc://h/a/b?q#f");
addAll(["x", "/x", "..", "?y", "#g", ""], "sc:/a/b");
addAll(["x", "/x", "?y", "#g", "#", "", "http://x/", "sc:y", "..", "#g h", "x#g", "?y#g"], "diz:opaque?q#f");
addAll(["x", "#g", "?y", "x#g"], "mailto:a@b");
addAll(["x", "../y", "#g"], "https://example.com");
addAll(["x", "y"], "sc:");

// Rows where the oracle departs from the standard or from the machine's ICU.
// The key is the input, followed by "|" and the base when there is one.
const corrections = new Map([
  // A ".." that empties a nonspecialial path still leaves the empty segment
  // behind ("/"), as it does for special URLs; this Node drops it.
  ["sc://h/..", { href: "sc://h/" }],
  ["sc://h/a/../..", { href: "sc://h/" }],
  ["sc://h/%2e%2E", { href: "sc://h/" }],
  ["sc:/..", { href: "sc:/" }],
  // CheckBidi: a label that starts left-to-right may not hold a right-to-left
  // letter once the name holds one. ICU enforces this; Node's own IDNA code
  // lets these through.
  ["http://a\u05d0.com/", { fails: true }],
  ["http://1\u05d0.com/", { fails: true }],
  // CheckBidi: a label may not start with an Arabic-Indic digit.
  ["http://\u0661/", { fails: true }],
  // UTS-46 refuses a Punycode label that decodes to plain ASCII; ICU does,
  // this Node does not.
  ["http://xn--ab-/", { fails: true }],
  ["http://xn--bcher-kva-.example/", { fails: true }],
  // Against a base with an opaque path only a fragment may stand alone; this
  // Node accepts any reference there that holds a "#".
  ["x#g|diz:opaque?q#f", { fails: true }],
  ["?y#g|diz:opaque?q#f", { fails: true }],
  ["x#g|mailto:a@b", { fails: true }],
].map(([k, v]) => [JSON.parse('"' + k + '"'), v]));

const escapeC = (bytes) => {
  let out = "\"";
  for (const b of bytes) {
    if (b === 0x22) out += "\\\"";
    else if (b === 0x5c) out += "\\\\";
    else if (b === 0x3f) out += "\\?";
    else if (b >= 0x20 && b < 0x7f) out += String.fromCharCode(b);
    else out += "\\" + b.toString(8).padStart(3, "0");
  }
  return out + "\"";
};
const cstr = (s) => escapeC(Buffer.from(s, "utf8"));

const rows = [];
const seen = new Set();
for (const [input, base] of cases) {
  const bytes = typeof input === "string" ? Buffer.from(input, "utf8") : Buffer.from(input.hex, "hex");
  const key = bytes.toString("hex") + "|" + (base ?? "");
  if (seen.has(key)) continue;
  seen.add(key);
  const text = bytes.toString("utf8");
  const correction = corrections.get(base === undefined ? text : text + "|" + base);
  let url = null;
  try {
    url = base === undefined ? new URL(text) : new URL(text, base);
    if (correction) url = correction.fails ? null : new URL(correction.href);
  } catch {
    url = null;
  }
  if (correction && correction.href && url?.href !== correction.href) {
    throw new Error(`correction for ${text} does not round-trip`);
  }
  const fields = [escapeC(bytes), base === undefined ? "nullptr" : cstr(base)];
  if (url === null) {
    rows.push(`{${fields.join(", ")}, false},` + (correction ? " // not Node's result: see corrections" : ""));
    continue;
  }
  const href = url.href;
  const scheme = url.protocol.slice(0, -1);
  const afterScheme = href.slice(scheme.length + 1);
  const hasHost = afterScheme.startsWith("//");
  const hashAt = href.indexOf("#");
  const beforeHash = hashAt < 0 ? href : href.slice(0, hashAt);
  const queryAt = beforeHash.indexOf("?");
  const fragment = hashAt < 0 ? null : href.slice(hashAt + 1);
  const query = queryAt < 0 ? null : beforeHash.slice(queryAt + 1);
  if ((fragment ?? "") !== url.hash.replace(/^#/, "") || (query ?? "") !== url.search.replace(/^\?/, "")) {
    throw new Error(`inconsistent components for ${text}`);
  }
  fields.push(
    "true", cstr(href), cstr(scheme), cstr(url.username), cstr(url.password), hasHost ? "true" : "false",
    cstr(url.hostname), url.port === "" ? "-1" : url.port, cstr(url.pathname),
    query === null ? "nullptr" : cstr(query), fragment === null ? "nullptr" : cstr(fragment));
  rows.push(`{${fields.join(", ")}},` + (correction ? " // not Node's result: see corrections" : ""));
}

process.stdout.write(
  "// Generated by gen_url_vectors.mjs from Node " + process.version + " (ICU " + process.versions.icu +
  "); do not edit.\n" +
  "// {input, base, parses, href, scheme, username, password, has_host, host, port, path, query, fragment}\n" +
  rows.join("\n") + "\n");
