// Bad input over the daemon's WebSocket, with a raw client (the ws package the aria2 client
// library brings along):
//   node ws_bad_input.js PORT SECRET MAX_REQUEST_SIZE
// Prints "OK" and ends with 0 when every case went as expected; otherwise prints the case.
"use strict";

const WebSocket = require("ws");

const [port, secret, maxRequestSize] = process.argv.slice(2);
const url = "ws://127.0.0.1:" + port + "/jsonrpc";
const kLimitMs = 60000;

function check(condition, what) {
  if (!condition) throw new Error(what);
}

function open() {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(url, { perMessageDeflate: false });
    socket.once("open", () => resolve(socket));
    socket.once("error", reject);
  });
}

function nextAnswer(socket) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("no answer")), kLimitMs);
    socket.once("message", (data) => {
      clearTimeout(timer);
      resolve(JSON.parse(data.toString()));
    });
  });
}

function closed(socket) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the connection stayed open")), kLimitMs);
    socket.once("close", (code) => {
      clearTimeout(timer);
      resolve(code);
    });
  });
}

async function main() {
  const socket = await open();
  socket.send("{not json");
  check((await nextAnswer(socket)).error.code === -32700, "malformed JSON");

  socket.send(JSON.stringify({ jsonrpc: "2.0", id: 1, method: "aria2.nothing", params: [] }));
  check((await nextAnswer(socket)).error.code === -32601, "unknown method");

  const start = Date.now();
  socket.send(JSON.stringify({ jsonrpc: "2.0", id: 2, method: "aria2.getVersion", params: ["token:x"] }));
  const refused = await nextAnswer(socket);
  check(refused.error.code === 1 && refused.error.message === "Unauthorized", "wrong secret");
  check(Date.now() - start >= 900, "the wrong secret was answered at once");

  socket.send(JSON.stringify({ jsonrpc: "2.0", id: 3, method: "aria2.getVersion", params: ["token:" + secret] }));
  check(typeof (await nextAnswer(socket)).result.version === "string", "getVersion");

  // A message over the size limit ends the connection.
  const whenClosed = closed(socket);
  socket.send("[" + " ".repeat(Number(maxRequestSize)) + "]");
  await whenClosed;

  // A client that sends and never reads: what waits for it stays bounded, since the daemon
  // drops it; once it reads again, far fewer answers than calls arrive before the end.
  const reader = await open();
  reader._socket.pause();
  const calls = 20000;
  const call = JSON.stringify({ jsonrpc: "2.0", id: 4, method: "system.listMethods" });
  let answers = 0;
  reader.on("message", () => answers++);
  reader.on("error", () => {});
  const readerClosed = closed(reader);
  for (let i = 0; i < calls; i++) reader.send(call);
  await new Promise((resolve) => setTimeout(resolve, 2000));
  reader._socket.resume();
  await readerClosed;
  check(answers < calls, "every one of " + calls + " answers was queued for a client that did not read");

  // The daemon still serves others.
  const after = await open();
  after.send(JSON.stringify({ jsonrpc: "2.0", id: 5, method: "system.listNotifications" }));
  check((await nextAnswer(after)).result.length === 5, "listNotifications after the drop");
  after.close();
  console.log("OK");
}

main().catch((error) => {
  console.log("FAILED: " + (error.stack || error.message));
  process.exit(1);
});
