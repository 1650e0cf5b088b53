// Drives Debian's Chromium, headless, with the extension loaded, against nginx on loopback: a
// page sets a session cookie and links to files that nginx serves only with that cookie, the
// page as Referer and the browser's user agent. A click must end with the file in Tarvik's output
// folder and nothing in the browser's; without the host, or with an address the host refuses,
// the browser's own download must complete.
//
// node BrowserExtensionTest.mjs --build DIR --source DIR --npm DIR --cmake PATH
// With TARVIK_BROWSER_SHOTS=DIR it saves the popup and the window that caught the first download
// as pictures there, and stops after that download (the window closes once it saved its pages).
// Exit 0: passed; 1: failed; 77: Chromium cannot start here (skipped).
import { spawn, spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const SKIP = 77;
const EXTENSION_ID = 'nohijdlnaajbcgclhiamfhbafgnphobj';
const GECKO_ID = 'tarvik@orreltools.org';
const HOST_NAME = 'org.orreltools.tarvik';
const CHROMIUM = process.env.TARVIK_CHROMIUM || '/usr/bin/chromium';
const NGINX = '/usr/sbin/nginx';
const WAIT_LIMIT_MS = 90_000;
const COOKIE = crypto.randomBytes(12).toString('hex');

const options = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) options[process.argv[i].slice(2)] = process.argv[i + 1];

const cleanups = [];
let failures = 0;

function check(condition, what) {
  console.log(`${condition ? 'ok  ' : 'FAIL'} ${what}`);
  if (!condition) failures += 1;
  return condition;
}

async function waitFor(what, condition, limitMs = WAIT_LIMIT_MS) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    if (await condition()) return true;
    if (Date.now() >= deadline) {
      console.log(`     gave up after ${limitMs / 1000} s waiting for ${what}`);
      return false;
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function portAnswers(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

function sameBytes(file, expected) {
  try {
    return fs.readFileSync(file).equals(expected);
  } catch {
    return false;
  }
}

function listing(folder) {
  try {
    return fs.readdirSync(folder).sort();
  } catch {
    return [];
  }
}

// The windows this test's host started, known by the program file they run.
function windowProcesses(program) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readlinkSync(`/proc/${entry}/exe`) === program) found.push(Number(entry));
    } catch {}
  }
  return found;
}

// The window saves its list as it goes; it must be gone before its folders are.
async function stopWindows(pids) {
  for (const pid of pids) {
    try { process.kill(pid, 'SIGTERM'); } catch {}
  }
  await waitFor('the window to end', () => pids.every((pid) => !fs.existsSync(`/proc/${pid}`)), 20_000);
}

function run(command, args, env) {
  const result = spawnSync(command, args, { env, encoding: 'utf8', timeout: 120_000 });
  if (result.status !== 0)
    throw new Error(`${command} ${args.join(' ')} failed (${result.status}): ${result.stderr}`);
  return result.stdout;
}

function stageInstall(root) {
  // The programs as a package installs them, so that the host and the window lie beside
  // tarvik-cli as they do for a user.
  const stage = path.join(root, 'stage');
  run(options.cmake, ['--install', options.build, '--prefix', '/usr'], { ...process.env, DESTDIR: stage });
  return path.join(stage, 'usr', 'bin');
}

async function startNginx(root, port) {
  const www = path.join(root, 'www');
  const conf = path.join(root, 'nginx.conf');
  const user = process.getuid() === 0 ? `user ${os.userInfo().username} ${spawnSync('id', ['-gn']).stdout.toString().trim()};\n` : '';
  fs.writeFileSync(conf, `${user}master_process off;
worker_processes 1;
pid ${root}/nginx.pid;
error_log ${root}/nginx-error.log warn;
events { worker_connections 64; }
http {
  types { text/html html; application/octet-stream bin; }
  access_log ${root}/nginx-access.log;
  client_body_temp_path ${root}/nginx-temp;
  proxy_temp_path ${root}/nginx-temp;
  fastcgi_temp_path ${root}/nginx-temp;
  uwsgi_temp_path ${root}/nginx-temp;
  scgi_temp_path ${root}/nginx-temp;
  server {
    listen 127.0.0.1:${port};
    root ${www};
    location = /page.html { add_header Set-Cookie "session=${COOKIE}; Path=/; HttpOnly"; }
    location /files/ {
      if ($cookie_session != "${COOKIE}") { return 403; }
      if ($http_referer != "http://127.0.0.1:${port}/page.html") { return 403; }
      if ($http_user_agent !~ "Chrome/") { return 403; }
      limit_rate 1m;
    }
  }
}
`);
  const child = spawn(NGINX, ['-p', `${root}/`, '-c', conf, '-e', `${root}/nginx-error.log`, '-g', 'daemon off;'], { stdio: 'ignore' });
  cleanups.push(() => child.kill('SIGTERM'));
  if (!(await waitFor('nginx to listen', () => portAnswers(port), 10_000))) throw new Error('nginx did not start');
}

function makeSite(root, port) {
  const www = path.join(root, 'www');
  fs.mkdirSync(path.join(www, 'files'), { recursive: true });
  const files = {};
  for (const name of ['first.bin', 'second.bin', 'menu.bin', 'kept.bin']) {
    files[name] = crypto.randomBytes(3 * 1024 * 1024 + 123);
    fs.writeFileSync(path.join(www, 'files', name), files[name]);
  }
  const links = Object.keys(files).map((name) => `<p><a id="${name.replace('.bin', '')}" href="/files/${name}">${name}</a></p>`).join('\n');
  fs.writeFileSync(path.join(www, 'page.html'), `<!DOCTYPE html><html><body>\n${links}\n</body></html>\n`);
  return files;
}

async function main() {
  for (const name of ['build', 'source', 'npm', 'cmake'])
    if (!options[name]) throw new Error(`--${name} is missing`);
  for (const name of ['build', 'source', 'npm']) options[name] = path.resolve(options[name]);
  if (!fs.existsSync(CHROMIUM)) {
    console.log(`SKIP: ${CHROMIUM} is not installed (scripts/setup.sh installs Debian's chromium)`);
    return SKIP;
  }
  const require = createRequire(path.join(options.npm, 'package.json'));
  const puppeteer = require('puppeteer-core');

  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvik-browser-'));
  cleanups.push(() => fs.rmSync(root, { recursive: true, force: true }));
  const home = path.join(root, 'home');
  const configHome = path.join(home, '.config');
  const runtime = path.join(root, 'run');
  const tarvikOut = path.join(root, 'tarvik-out');
  const browserOut = path.join(root, 'browser-out');
  for (const folder of [configHome, tarvikOut, browserOut, path.join(root, 'nginx-temp'),
    path.join(home, '.var', 'app', 'org.mozilla.firefox')])
    fs.mkdirSync(folder, { recursive: true });
  fs.mkdirSync(runtime, { mode: 0o700 });
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: configHome,
    XDG_DATA_HOME: path.join(home, '.local', 'share'),
    XDG_RUNTIME_DIR: runtime,
    XDG_DOWNLOAD_DIR: tarvikOut,
    QT_QPA_PLATFORM: process.env.TARVIK_BROWSER_TEST_DISPLAY ? 'xcb' : 'offscreen',
  };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  const shots = process.env.TARVIK_BROWSER_SHOTS;
  if (shots) {
    env.TARVIK_SCREENSHOT = path.join(shots, 'window');
    env.TARVIK_SCREENSHOT_DELAY = '6000';
  }

  const bin = stageInstall(root);
  const window = path.join(bin, 'tarvik');

  // The per-user manifests, written where each browser reads them.
  const setup = run(path.join(bin, 'tarvik-cli'), ['--browser-setup'], env);
  const chromiumManifest = path.join(configHome, 'chromium', 'NativeMessagingHosts', `${HOST_NAME}.json`);
  check(setup.includes(chromiumManifest), '--browser-setup prints the Chromium manifest it wrote');
  for (const [browser, file, key, value] of [
    ['Chromium', chromiumManifest, 'allowed_origins', [`chrome-extension://${EXTENSION_ID}/`]],
    ['Brave', path.join(configHome, 'BraveSoftware', 'Brave-Browser', 'NativeMessagingHosts', `${HOST_NAME}.json`), 'allowed_origins', [`chrome-extension://${EXTENSION_ID}/`]],
    ['Firefox', path.join(home, '.mozilla', 'native-messaging-hosts', `${HOST_NAME}.json`), 'allowed_extensions', [GECKO_ID]],
    ['Firefox (Flatpak)', path.join(home, '.var', 'app', 'org.mozilla.firefox', '.mozilla', 'native-messaging-hosts', `${HOST_NAME}.json`), 'allowed_extensions', [GECKO_ID]],
  ]) {
    let manifest = {};
    try { manifest = JSON.parse(fs.readFileSync(file, 'utf8')); } catch {}
    check(manifest.name === HOST_NAME && manifest.type === 'stdio' &&
      manifest.path === path.join(bin, 'tarvik-browser-host') &&
      JSON.stringify(manifest[key]) === JSON.stringify(value) && Object.keys(manifest).length === 5,
      `${browser} manifest names the installed host and only our extension`);
  }
  check(!fs.existsSync(path.join(home, '.var', 'app', 'com.brave.Browser')), 'no Flatpak folder is made for a browser not installed');
  const firefoxExtension = JSON.parse(fs.readFileSync(path.join(options.source, 'browser', 'extension', 'manifest.json'), 'utf8'));
  check(firefoxExtension.browser_specific_settings.gecko.id === GECKO_ID, 'the extension carries the Firefox ID the manifest allows');

  const port = await freePort();
  const files = makeSite(root, port);
  await startNginx(root, port);
  const pageUrl = `http://127.0.0.1:${port}/page.html`;

  let browser;
  try {
    browser = await puppeteer.launch({
      executablePath: CHROMIUM,
      headless: true,
      userDataDir: path.join(configHome, 'chromium'),
      ignoreDefaultArgs: ['--disable-extensions'],
      args: [
        '--no-sandbox',
        '--disable-features=DisableLoadExtensionCommandLineSwitch',
        `--load-extension=${path.join(options.source, 'browser', 'extension')}`,
        `--disable-extensions-except=${path.join(options.source, 'browser', 'extension')}`,
        '--no-first-run',
      ],
      env,
      timeout: 60_000,
      protocolTimeout: 120_000,
    });
  } catch (error) {
    console.log(`SKIP: Chromium cannot start here: ${error.message.split('\n')[0]}`);
    return SKIP;
  }
  cleanups.push(() => browser.close().catch(() => {}));
  const session = await browser.target().createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: browserOut });

  const workerTarget = await browser.waitForTarget(
    (target) => target.type() === 'service_worker' && target.url().startsWith(`chrome-extension://${EXTENSION_ID}/`),
    { timeout: 30_000 });
  const worker = await workerTarget.worker();
  const lastProblem = () => worker.evaluate(async () => (await chrome.storage.session.get('lastProblem')).lastProblem || '');

  const page = await browser.newPage();
  if (shots) {
    await page.setViewport({ width: 360, height: 470 });
    await page.goto(`chrome-extension://${EXTENSION_ID}/popup.html`);
    await page.screenshot({ path: path.join(shots, 'popup.png') });
  }
  await page.goto(pageUrl);
  const click = async (id) => {
    await page.goto(pageUrl);
    await page.click(`#${id}`);
  };

  // No window runs: the host starts one, which downloads with the browser's cookie.
  await click('first');
  check(await waitFor('first.bin in Tarvik\'s folder', () => sameBytes(path.join(tarvikOut, 'first.bin'), files['first.bin'])),
    'window started by the host: the file is in Tarvik\'s output folder, byte-identical');
  check(listing(browserOut).length === 0, `nothing in the browser's download folder (${listing(browserOut).join(', ')})`);
  const started = windowProcesses(window);
  check(started.length === 1, `the host started one window (${started.length})`);
  cleanups.push(() => stopWindows(started));
  if (shots) {
    await waitFor('the window to save its pages', () => fs.existsSync(path.join(shots, 'window-options.png')), 30_000);
    return failures === 0 ? 0 : 1;
  }

  // The window runs: the same hand-over reaches it.
  await click('second');
  check(await waitFor('second.bin in Tarvik\'s folder', () => sameBytes(path.join(tarvikOut, 'second.bin'), files['second.bin'])),
    'window running: the file is in Tarvik\'s output folder, byte-identical');
  check(listing(browserOut).length === 0, `still nothing in the browser's download folder (${listing(browserOut).join(', ')})`);
  check(JSON.stringify(windowProcesses(window)) === JSON.stringify(started), 'the running window took it; no second window');

  // "Download with Tarvik" on a link: the menu's handler gets what the browser's menu passes.
  await page.goto(pageUrl);
  await worker.evaluate((linkUrl, pageUrl) => downloadOne({ linkUrl, pageUrl }, null),
    `http://127.0.0.1:${port}/files/menu.bin`, pageUrl);
  check(await waitFor('menu.bin in Tarvik\'s folder', () => sameBytes(path.join(tarvikOut, 'menu.bin'), files['menu.bin'])),
    'link menu: the file is in Tarvik\'s output folder, byte-identical');

  // The host is not set up: the browser keeps its download and says why.
  run(path.join(bin, 'tarvik-cli'), ['--browser-setup', '--remove'], env);
  check(!fs.existsSync(chromiumManifest), '--browser-setup --remove removes the manifest');
  await click('kept');
  check(await waitFor('kept.bin in the browser\'s folder', () => sameBytes(path.join(browserOut, 'kept.bin'), files['kept.bin'])),
    'host missing: the browser\'s own download completes');
  check(!fs.existsSync(path.join(tarvikOut, 'kept.bin')), 'host missing: Tarvik did not get it');
  check((await lastProblem()).includes('tarvik-cli --browser-setup'), 'host missing: the popup says how to set it up');

  // The host refuses what is not http, https or ftp: the browser keeps the download.
  run(path.join(bin, 'tarvik-cli'), ['--browser-setup'], env);
  const localFile = path.join(root, 'local', 'local.bin');
  fs.mkdirSync(path.dirname(localFile));
  const localBytes = crypto.randomBytes(64 * 1024);
  fs.writeFileSync(localFile, localBytes);
  await page.goto(`file://${localFile}`).catch(() => {});
  check(await waitFor('local.bin in the browser\'s folder', () => sameBytes(path.join(browserOut, 'local.bin'), localBytes)),
    'file:// refused: the browser\'s own download completes');
  // A download read from disk may end before the extension can pause it, and then the host is
  // never asked; the link menu asks it every time.
  await worker.evaluate((linkUrl) => downloadOne({ linkUrl }, null), `file://${localFile}`);
  check(await waitFor('the refusal to be reported', async () => (await lastProblem()).includes('only http, https and ftp'), 20_000),
    'file:// refused: the host\'s reason reaches the popup');
  check(!fs.existsSync(path.join(tarvikOut, 'local.bin')), 'file:// refused: Tarvik did not get it');
  return failures === 0 ? 0 : 1;
}

let code = 1;
try {
  code = await main();
} catch (error) {
  console.log(`FAIL ${error.stack || error}`);
  code = 1;
}
for (const cleanup of cleanups.reverse()) {
  // Each undoes one step of the set-up, the latest first.
  try { await cleanup(); } catch {}
}
console.log(code === SKIP ? 'skipped' : `${failures === 0 && code === 0 ? 'passed' : 'failed'}`);
process.exit(code);
