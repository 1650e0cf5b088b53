// Catches the downloads the browser starts and hands them to Tarvik through its native messaging
// host, with what the site expects from the browser: the Referer, the user agent and the
// cookies. The browser's own download is paused meanwhile and cancelled only once Tarvik said it
// took the item; any other outcome lets the browser go on with it.
'use strict';

if (typeof importScripts === 'function') importScripts('settings.js');

const api = globalThis.browser ?? globalThis.chrome;
const HOST_NAME = 'org.orreltools.tarvik';
// A click with Alt or Shift keeps the download that follows it within this time.
const KEEP_AFTER_MODIFIER_MS = 3000;
// The host refuses more; a page rarely has as many.
const MAX_LINKS = 5000;
const MENU_DOWNLOAD = 'tarvik-download';
const MENU_DOWNLOAD_ALL = 'tarvik-download-all';

let keepUntil = 0;

async function settings() {
  return { ...TARVIK_SETTING_DEFAULTS, ...(await api.storage.local.get(null)) };
}

function isTransferUrl(url) {
  try {
    return ['http:', 'https:', 'ftp:'].includes(new URL(url).protocol);
  } catch {
    return false;
  }
}

// Contents a page made itself (blob:, data:) exist only in the browser.
function isBrowserOnlyUrl(url) {
  return /^(blob|data|filesystem):/i.test(url);
}

async function cookieHeaderFor(url) {
  if (!isTransferUrl(url)) return '';
  try {
    // The store's own matching of domain, path and Secure; HttpOnly cookies are included.
    const cookies = await api.cookies.getAll({ url });
    return cookies.map((cookie) => `${cookie.name}=${cookie.value}`).join('; ');
  } catch {
    return '';
  }
}

async function describe(url, finalUrl, fileName, referrer) {
  const address = finalUrl || url;
  const item = { url, userAgent: navigator.userAgent };
  if (finalUrl && finalUrl !== url) item.finalUrl = finalUrl;
  if (fileName) item.fileName = fileName.split(/[/\\]/).pop();
  if (referrer && /^https?:/i.test(referrer)) item.referrer = referrer;
  const cookies = await cookieHeaderFor(address);
  if (cookies) item.cookies = cookies;
  return item;
}

// The reason is shown once: on the button's badge and in the popup until the user opened it.
async function reportProblem(reason) {
  const { lastProblem } = await api.storage.session.get('lastProblem');
  if (lastProblem === reason) return;
  await api.storage.session.set({ lastProblem: reason });
  await api.action.setBadgeText({ text: '!' });
  await api.action.setTitle({ title: `Tarvik: ${reason}` });
}

async function handOver(message) {
  try {
    const answer = await api.runtime.sendNativeMessage(HOST_NAME, message);
    if (answer && answer.ok === true) return { ok: true };
    return { ok: false, reason: (answer && answer.error) || 'Tarvik gave no answer' };
  } catch (error) {
    return {
      ok: false,
      reason:
        'Tarvik is not set up for this browser (run "tarvik-cli --browser-setup"): ' +
        String((error && error.message) || error),
    };
  }
}

async function shouldCatch(item, current) {
  if (!current.enabled || Date.now() < keepUntil) return false;
  if (item.state !== 'in_progress' || isBrowserOnlyUrl(item.url)) return false;
  const size = item.totalBytes > 0 ? item.totalBytes : item.fileSize;
  if (current.minSizeKiB > 0 && size > 0 && size < current.minSizeKiB * 1024) return false;
  const name = item.filename || tarvikUrlFileName(item.finalUrl || item.url);
  if (!tarvikTypeIsCaught(current, name)) return false;
  return !tarvikSiteIsLeft(current, [item.url, item.finalUrl, item.referrer].filter(Boolean));
}

async function catchDownload(item) {
  if (!(await shouldCatch(item, await settings()))) return;
  try {
    await api.downloads.pause(item.id);
  } catch {
    // Finished already, or not pausable: the browser keeps it rather than both fetching it.
    return;
  }
  const entry = await describe(item.url, item.finalUrl, item.filename, item.referrer);
  const answer = await handOver({ type: 'download', items: [entry] });
  if (answer.ok) {
    await api.downloads.cancel(item.id).catch(() => {});
    await api.downloads.erase({ id: item.id }).catch(() => {});
    return;
  }
  await api.downloads.resume(item.id).catch(() => {});
  await reportProblem(answer.reason);
}

function pageLinks() {
  return Array.from(document.links, (link) => link.href);
}

async function downloadAllLinks(tab) {
  const current = await settings();
  const [{ result } = {}] = await api.scripting.executeScript({
    target: { tabId: tab.id },
    func: pageLinks,
  });
  const urls = [...new Set(result || [])]
    .filter(isTransferUrl)
    .filter((url) => tarvikTypeIsCaught(current, tarvikUrlFileName(url)))
    .slice(0, MAX_LINKS);
  if (urls.length === 0) {
    await reportProblem('the page has no links of the chosen file types');
    return;
  }
  const items = [];
  for (const url of urls) items.push(await describe(url, '', '', tab.url));
  const answer = await handOver({ type: 'links', items });
  if (!answer.ok) await reportProblem(answer.reason);
}

async function downloadOne(info, tab) {
  const url = info.linkUrl || info.srcUrl;
  if (!url) return;
  const referrer = info.frameUrl || info.pageUrl || (tab && tab.url) || '';
  const answer = await handOver({ type: 'download', items: [await describe(url, '', '', referrer)] });
  if (!answer.ok) await reportProblem(answer.reason);
}

api.runtime.onInstalled.addListener(() => {
  api.contextMenus.removeAll(() => {
    api.contextMenus.create({
      id: MENU_DOWNLOAD,
      title: 'Download with Tarvik',
      contexts: ['link', 'image', 'video', 'audio'],
    });
    api.contextMenus.create({
      id: MENU_DOWNLOAD_ALL,
      title: 'Download all links with Tarvik',
      contexts: ['page'],
    });
  });
});

api.contextMenus.onClicked.addListener((info, tab) => {
  if (info.menuItemId === MENU_DOWNLOAD) downloadOne(info, tab);
  if (info.menuItemId === MENU_DOWNLOAD_ALL && tab) downloadAllLinks(tab);
});

api.downloads.onCreated.addListener((item) => {
  catchDownload(item);
});

api.runtime.onMessage.addListener((message) => {
  if (message && message.kind === 'keep-next-download') keepUntil = Date.now() + KEEP_AFTER_MODIFIER_MS;
});
