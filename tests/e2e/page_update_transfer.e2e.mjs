// Long and stalled update transfers in the real window: the application asks a
// real HTTPS server on 127.0.0.1 (a test certificate authority, an archive
// signed with the real minisign tool) whose answers stall or trickle. The
// program and its page must stay alive through them and the page must show
// the failure. Meanwhile the application's processes (the program, its web
// and network processes) are watched: none may end, and their memory is
// printed. A slow archive that does arrive whole is installed, and the page
// then restarts the program, which ends the WebDriver session with
// "session deleted because of page crash or hang" although nothing crashed.
//
// The application takes the feed, key, authority and bundle from variables
// that only a build with automation support honours, and only under WebDriver.
//
//   KESTRUNE_BIN=<build>/bin/kestrune KESTRUNE_E2E_OUT=<folder> xvfb-run -a node page_update_transfer.e2e.mjs
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath } from "node:url";
import { finish, homeEnv, inSession, ready, requireApp } from "./lib/run.mjs";
import { startDriver } from "./lib/webdriver.mjs";

const { binary, outDir } = requireApp("kestrune-e2e-update-transfer");
const updaterTests = join(dirname(fileURLToPath(import.meta.url)), "../updater");
const sh = (script, cwd) => execFileSync("sh", ["-c", script], { cwd, stdio: ["ignore", "pipe", "inherit"] });

const work = mkdtempSync(join(tmpdir(), "kestrune-e2e-update-"));
const home = join(work, "home");
const temp = join(work, "tmp");
const site = join(work, "site");
for (const dir of [home, temp, site]) mkdirSync(dir);

// --- a certificate authority and the server's certificate for 127.0.0.1 ---
writeFileSync(join(site, "server.ext"), "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n");
sh(
  "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem " +
    "-days 2 -subj '/CN=Kestrune Test CA' 2>/dev/null && " +
    "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr " +
    "-subj '/CN=127.0.0.1' 2>/dev/null && " +
    "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 " +
    "-extfile server.ext 2>/dev/null",
  site,
);

// --- two minisign keys: the one the application trusts and another that signs the archive ---
sh("minisign -G -W -p trusted.pub -s trusted.key >/dev/null && minisign -G -W -p other.pub -s other.key >/dev/null", site);
const trustedKey = readFileSync(join(site, "trusted.pub")).toString("base64");

// --- the release archive: a bundle of the next version with some incompressible filler ---
const next = "99.0.0";
const top = `kestrune-${next}`;
const filler = [...Array(300)].map(() => Math.floor(Math.random() * 16).toString(16)).join("");
writeFileSync(
  join(site, "entries.json"),
  JSON.stringify([
    { name: `${top}/`, type: "dir" },
    { name: `${top}/kestrune-bundle.json`, data: JSON.stringify({ name: "Kestrune", version: next, files: ["bin/kestrune"] }) },
    { name: `${top}/bin/`, type: "dir" },
    { name: `${top}/bin/kestrune`, data: `#!/bin/sh\necho ${next}\n`, mode: 0o755 },
    { name: `${top}/share/kestrune/filler`, data: filler },
  ]),
);
execFileSync("python3", [join(updaterTests, "make_tar.py"), join(site, "update.tar.gz"), join(site, "entries.json")]);
sh(
  "cp update.tar.gz trusted.tar.gz && minisign -S -s other.key -m update.tar.gz -t 'kestrune test' >/dev/null" +
    " && minisign -S -s trusted.key -m trusted.tar.gz -t 'kestrune test' >/dev/null",
  site,
);
const archiveBytes = readFileSync(join(site, "update.tar.gz")).length;
const signature = readFileSync(join(site, "update.tar.gz.minisig")).toString("base64");
const trustedSignature = readFileSync(join(site, "trusted.tar.gz.minisig")).toString("base64");

// --- the installed bundle the update would replace (never the build's own folder) ---
const bundle = join(work, "apps/Kestrune");
mkdirSync(join(bundle, "bin"), { recursive: true });
const manifest = JSON.stringify({ name: "Kestrune", version: "0.1.0", files: ["bin/kestrune"] });
writeFileSync(join(bundle, "kestrune-bundle.json"), manifest);
writeFileSync(join(bundle, "bin/kestrune"), "#!/bin/sh\necho 0.1.0\n", { mode: 0o755 });

// --- the server; its routes are read again for every request ---
const setRoutes = (routes) => writeFileSync(join(site, "routes.json"), JSON.stringify(routes));
setRoutes({});
const server = spawn(
  "python3",
  [join(updaterTests, "https_server.py"), site, join(site, "server.pem"), join(site, "server.key"), join(site, "port")],
  { stdio: ["ignore", "inherit", "inherit"] },
);
for (let i = 0; i < 400 && !existsSync(join(site, "port")); i++) await sleep(25);
const port = Number(readFileSync(join(site, "port"), "utf8"));
const url = (path) => `https://127.0.0.1:${port}${path}`;
const feed = JSON.stringify({ version: next, notes: "Faster scans", url: url("/update.tar.gz"), signature });
const requests = () =>
  existsSync(join(site, "requests.log"))
    ? readFileSync(join(site, "requests.log"), "utf8").trim().split("\n").map((line) => JSON.parse(line).path)
    : [];

const env = homeEnv(home, {
  TMPDIR: temp,
  KESTRUNE_TEST_UPDATER_ENDPOINT: url("/latest/update.json"),
  KESTRUNE_TEST_UPDATER_PUBKEY: trustedKey,
  KESTRUNE_TEST_UPDATER_CA_FILE: join(site, "ca.pem"),
  KESTRUNE_TEST_UPDATER_BUNDLE: bundle,
});
const driver = await startDriver(env, home);

// --- the processes below our WebDriver: which ran, which ended, their largest memory ---
function processTree(root) {
  const parents = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      const comm = stat.slice(stat.indexOf("(") + 1, close);
      const ppid = Number(stat.slice(close + 2).split(" ")[1]);
      parents.set(Number(name), { ppid, comm });
    } catch {
      // ended meanwhile
    }
  }
  const found = [];
  const wanted = new Set([root]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const [pid, { ppid, comm }] of parents) {
      if (!wanted.has(pid) && wanted.has(ppid)) {
        wanted.add(pid);
        found.push({ pid, comm });
        grew = true;
      }
    }
  }
  return found;
}

function rssKb(pid) {
  try {
    const line = readFileSync(`/proc/${pid}/status`, "utf8").split("\n").find((l) => l.startsWith("VmRSS:"));
    return line ? Number(line.split(/\s+/)[1]) : 0;
  } catch {
    return 0;
  }
}

class Watch {
  constructor() {
    this.seen = new Map(); // pid -> { comm, maxRss }
    this.timer = setInterval(() => this.sample(), 500);
  }
  sample() {
    for (const { pid, comm } of processTree(driver.pid)) {
      const entry = this.seen.get(pid) ?? { comm, maxRss: 0 };
      entry.maxRss = Math.max(entry.maxRss, rssKb(pid));
      this.seen.set(pid, entry);
    }
  }
  // Stops watching; answers the watched processes that are gone.
  stop() {
    clearInterval(this.timer);
    this.sample();
    const alive = new Set(processTree(driver.pid).map((p) => p.pid));
    const summary = [...this.seen].map(([pid, e]) => `${e.comm}[${pid}] ${Math.round(e.maxRss / 1024)} MiB`);
    console.log("processes (largest resident memory):", summary.join(", "));
    return [...this.seen].filter(([pid]) => !alive.has(pid)).map(([pid, e]) => `${e.comm}[${pid}]`);
  }
  programs() {
    return [...this.seen].filter(([, e]) => e.comm === "kestrune").map(([pid]) => pid);
  }
}

function logText() {
  const dir = join(home, ".local/share/com.kestrune.app/logs");
  if (!existsSync(dir)) return "";
  return readdirSync(dir)
    .map((name) => readFileSync(join(dir, name), "utf8"))
    .join("");
}

// Polls the page (which must answer every time) until `check()` holds; prints the
// slowest answer of the page.
async function whileAnswering(session, what, check, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  let slowest = 0;
  for (;;) {
    const asked = Date.now();
    const alive = await session.execute('return document.querySelector("[data-ready]") !== null;');
    slowest = Math.max(slowest, Date.now() - asked);
    assert.equal(alive, true, `the page while waiting for ${what}`);
    if (await check()) break;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(250);
  }
  console.log(`${what}: the page's slowest answer took ${slowest} ms`);
}

const bannerText = () =>
  'const b = document.querySelector(\'[role="status"]\'); return b ? b.innerText : "";';

// The program ends with each session: what it logged is read per session.
function endedProcesses(watch, phase) {
  const gone = watch.stop();
  const programs = watch.programs();
  assert.equal(programs.length, 1, `${phase}: one program ran, not ${programs.join(", ")}`);
  assert.deepEqual(gone, [], `${phase}: processes that ended during the transfer`);
  assert.ok(!/web process ended/.test(logText()), `${phase}: the log says the web process ended:\n${logText()}`);
}

let passed = true;

// 1. The feed sends a few bytes and then nothing: the check fails after the stall time
//    (30 s); a failed check shows nothing, so the log says why.
setRoutes({ "/latest/update.json": { body: feed, stall_after: 10 } });
passed &&= await inSession(driver, binary, outDir, "1-feed-stalled-failure", async (session) => {
  const watch = new Watch();
  await ready(session);
  await whileAnswering(
    session,
    "the stalled feed to fail",
    () => /failed to check for updates: .*the transfer stalled/.test(logText()),
    120_000,
  );
  assert.equal(await session.execute(bannerText()), "", "no update is offered");
  assert.deepEqual(requests(), ["/latest/update.json"]);
  await session.screenshot("1-feed-stalled");
  endedProcesses(watch, "stalled feed");
});

// 2. The feed answers; the archive trickles at 20 bytes a second, half of it, then stops:
//    the download fails after the stall time and the banner says so. Then it trickles
//    whole, signed with a key the application does not trust: refused, bundle unchanged.
rmSync(join(site, "requests.log"), { force: true });
rmSync(join(home, ".local/share/com.kestrune.app/logs"), { recursive: true, force: true });
console.log(`the archive: ${archiveBytes} bytes at 20 bytes a second`);
setRoutes({
  "/latest/update.json": { body: feed },
  "/update.tar.gz": { file: "update.tar.gz", trickle: 20, stall_after: Math.floor(archiveBytes / 2) },
});
passed &&= await inSession(driver, binary, outDir, "2-archive-trickle-failure", async (session) => {
  const watch = new Watch();
  await ready(session);
  await session.waitForText(`Kestrune ${next} is available.`, 60_000);
  await session.clickButton("Update");
  await whileAnswering(
    session,
    "the trickling archive to stall",
    async () => (await session.execute(bannerText())).includes("The update could not be installed"),
    120_000,
  );
  const stalled = await session.execute(bannerText());
  await session.screenshot("2-archive-stalled");
  assert.ok(
    stalled.includes(
      `The update could not be installed: error sending request for url (${url("/update.tar.gz")}): ` +
        "the transfer stalled: less than 1 byte a second for 30 seconds",
    ),
    stalled,
  );

  setRoutes({ "/latest/update.json": { body: feed }, "/update.tar.gz": { file: "update.tar.gz", trickle: 20 } });
  await session.clickButton("Update");
  await whileAnswering(
    session,
    "the whole trickled archive to be refused",
    async () => (await session.execute(bannerText())).includes("different key"),
    120_000,
  );
  const refused = await session.execute(bannerText());
  await session.screenshot("2-archive-refused");
  assert.ok(
    refused.includes("The update could not be installed: the signature was made with a different key than the configured one"),
    refused,
  );
  assert.deepEqual(requests(), ["/latest/update.json", "/update.tar.gz", "/update.tar.gz"]);
  assert.equal(readFileSync(join(bundle, "kestrune-bundle.json"), "utf8"), manifest, "the bundle is unchanged");
  endedProcesses(watch, "trickled archive");
});

// 3. A trickle is no stall (20 bytes a second is well above the stall rule's 1): the
//    whole archive, signed with the trusted key, arrives, is installed, and the page
//    restarts the program. The restart replaces the program's image, which closes
//    WebDriver's connection to it: WebDriver then reports "session deleted because of
//    page crash or hang" (and ends the program), though nothing crashed.
rmSync(join(site, "requests.log"), { force: true });
rmSync(join(home, ".local/share/com.kestrune.app/logs"), { recursive: true, force: true });
const trustedFeed = JSON.stringify({ version: next, url: url("/trusted.tar.gz"), signature: trustedSignature });
setRoutes({ "/latest/update.json": { body: trustedFeed }, "/trusted.tar.gz": { file: "trusted.tar.gz", trickle: 20 } });
passed &&= await inSession(driver, binary, outDir, "3-installed-restart-failure", async (session) => {
  const watch = new Watch();
  await ready(session);
  await session.waitForText(`Kestrune ${next} is available.`, 60_000);
  await session.clickButton("Update");
  // The page answers until the restart; the first call after it fails.
  let ended = null;
  const deadline = Date.now() + 120_000;
  while (ended === null) {
    try {
      assert.equal(await session.execute('return document.querySelector("[data-ready]") !== null;'), true);
    } catch (error) {
      // WebDriver names the end once, to the first call that finds the program's
      // connection closed: that one, or the next when a call under way at the restart
      // failed otherwise. The session is gone either way.
      const next = await session.bodyText().then(
        () => "answered",
        (again) => String(again),
      );
      assert.match(next, /invalid session id/);
      ended = `${error} ${next}`;
      break;
    }
    if (Date.now() > deadline) throw new Error("timed out waiting for the installation");
    await sleep(250);
  }
  const [program] = watch.programs();
  watch.stop();
  await sleep(2000);
  console.log(`after the restart the program [${program}] ${existsSync(`/proc/${program}`) ? "still runs" : "is gone"}`);
  assert.match(ended, /session deleted because of page crash or hang/);
  const log = logText();
  assert.ok(log.includes(`installed the update into ${bundle}`), log);
  assert.ok(!/web process ended|web process does not answer/.test(log), log);
  assert.equal(JSON.parse(readFileSync(join(bundle, "kestrune-bundle.json"), "utf8")).version, next);
});

driver.stop();
server.kill("SIGTERM");
rmSync(work, { recursive: true, force: true });
finish(!passed, outDir);
