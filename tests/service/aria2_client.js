// Drives the daemon with the aria2 client library from npm, as a front end written for aria2
// would: over WebSocket, with the secret, waiting for the notifications.
//   node aria2_client.js PORT SECRET URL SIZE SLOW_URL
// Prints "OK" and ends with 0 when every step gave what aria2 gives; otherwise prints the step
// that failed and ends with 1.
"use strict";

const Aria2 = require("aria2");

const [port, secret, url, size, slowUrl] = process.argv.slice(2);
const kLimitMs = 60000;

function check(condition, what) {
  if (!condition) throw new Error(what);
}

function notification(aria2, event, gid) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("no " + event + " for " + gid)), kLimitMs);
    aria2.on(event, (params) => {
      if (params[0].gid !== gid) return;
      clearTimeout(timer);
      resolve();
    });
  });
}

async function main() {
  const aria2 = new Aria2({ host: "127.0.0.1", port: Number(port), secure: false, secret });
  await aria2.open();

  const notifications = await aria2.listNotifications();
  check(notifications.includes("onDownloadComplete"), "listNotifications: " + notifications);

  // The notification may come before addUri's answer, so the handler waits for any gid first.
  let completedGid = null;
  aria2.on("onDownloadComplete", (params) => {
    completedGid = completedGid || params[0].gid;
  });
  const gid = await aria2.call("addUri", [url], { split: "2" });
  check(/^[0-9a-f]{16}$/.test(gid), "addUri gave " + gid);
  if (completedGid !== gid) await notification(aria2, "onDownloadComplete", gid);
  const status = await aria2.call("tellStatus", gid);
  check(status.status === "complete", "status " + status.status);
  check(status.totalLength === size, "totalLength " + status.totalLength);
  check(status.completedLength === size, "completedLength " + status.completedLength);

  // Pause, unpause and remove a slow download, each with its notification.
  const slow = await aria2.call("addUri", [slowUrl], { out: "slow.bin" });
  const paused = notification(aria2, "onDownloadPause", slow);
  check((await aria2.call("pause", slow)) === slow, "pause");
  await paused;
  check((await aria2.call("tellStatus", slow, ["status"])).status === "paused", "paused");
  check((await aria2.call("unpause", slow)) === slow, "unpause");
  const stopped = notification(aria2, "onDownloadStop", slow);
  check((await aria2.call("remove", slow)) === slow, "remove");
  await stopped;

  const [[version], [stat]] = await aria2.multicall([["getVersion"], ["getGlobalStat"]]);
  check(typeof version.version === "string", "multicall getVersion");
  check(stat.numStopped === "2", "numStopped " + stat.numStopped);

  let refused = null;
  try {
    await aria2.call("addTorrent", "AAAA");
  } catch (error) {
    refused = error;
  }
  check(refused && refused.code === 1, "addTorrent is refused");
  await aria2.close();
  console.log("OK");
}

main().catch((error) => {
  console.log("FAILED: " + (error.stack || error.message || JSON.stringify(error)));
  process.exit(1);
});
