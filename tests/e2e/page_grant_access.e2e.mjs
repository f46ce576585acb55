// "Grant Access" empties a kept folder in the real application: ~/.cache is a
// location whose folder stays while its contents go; a folder inside it
// belongs to root, so the application's user cannot remove it. The removal
// fails for the files inside, the administrator dialog offers them, and on
// "Grant Access" the privileged helper empties ~/.cache and keeps the folder.
//
// Needs root: the application runs as "nobody", and the password prompt is a
// stand-in. In a private mount namespace (for WebKitWebDriver and the
// application only) an overlay over /usr/bin adds a pkexec that asks this
// script, over a socket, to run the built kestrune-helper directly as root.
// Nothing outside the temporary home is handed to the removal.
//
//   KESTRUNE_BIN=<build>/bin/kestrune KESTRUNE_E2E_OUT=<folder> xvfb-run -a node page_grant_access.e2e.mjs
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import {
  chmodSync,
  chownSync,
  copyFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  rmSync,
  statSync,
  writeFileSync,
} from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fill, finish, homeEnv, inSession, ready, requireApp, scanAndWait } from "./lib/run.mjs";
import { startDriver } from "./lib/webdriver.mjs";

const { binary, outDir } = requireApp("kestrune-e2e-grant-access");
if (process.getuid?.() !== 0) {
  console.log("skipped: needs root to run the application as another user and the helper as root");
  process.exit(77); // CTest's skip code for the end-to-end tests (tests/e2e/CMakeLists.txt)
}
const NOBODY = 65534;
const helper = join(dirname(binary), "kestrune-helper");

// --- the home folder: ~/.cache with the user's own files and a folder of root's ---
const home = mkdtempSync(join(tmpdir(), "kestrune-e2e-grant-home-"));
chmodSync(home, 0o755);
const cache = join(home, ".cache");
fill(join(cache, "own-app"), 5, 4096);
fill(join(cache, "root-app/data"), 20, 8192);
const runtimeDir = mkdtempSync(join(tmpdir(), "kestrune-e2e-grant-run-"));
const env = homeEnv(home, { XDG_RUNTIME_DIR: runtimeDir });

function chownTree(path, uid) {
  chownSync(path, uid, uid);
  if (statSync(path).isDirectory()) for (const name of readdirSync(path)) chownTree(join(path, name), uid);
}
chownTree(home, NOBODY);
chownTree(runtimeDir, NOBODY);
chownTree(join(cache, "root-app"), 0);
if (process.env.XAUTHORITY && existsSync(process.env.XAUTHORITY)) {
  const auth = join(runtimeDir, "Xauthority");
  copyFileSync(process.env.XAUTHORITY, auth);
  chownSync(auth, NOBODY, NOBODY);
  env.XAUTHORITY = auth;
}

// --- the stand-in password prompt: grants at once and runs the helper as root ---
const promptDir = mkdtempSync(join(tmpdir(), "kestrune-e2e-prompt-"));
chmodSync(promptDir, 0o755);
const socketPath = join(promptDir, "prompt.sock");
const runs = [];
const prompt = createServer((connection) => {
  let request = "";
  connection.on("data", (chunk) => {
    request += chunk;
    if (!request.includes("\n")) return;
    const argv = JSON.parse(request);
    runs.push(argv);
    // Only the built helper, with the request file and its digest, is ever run.
    if (argv.length !== 3 || argv[0] !== helper) {
      connection.end(`${JSON.stringify({ status: 127, stdout: "", stderr: Buffer.from("refused").toString("base64") })}\n`);
      return;
    }
    // As pkexec does, the program learns who asked for it.
    const child = spawn(argv[0], argv.slice(1), {
      stdio: ["ignore", "pipe", "pipe"],
      env: { ...process.env, PKEXEC_UID: String(NOBODY) },
    });
    const out = [];
    const err = [];
    child.stdout.on("data", (b) => out.push(b));
    child.stderr.on("data", (b) => err.push(b));
    child.on("close", (code) => {
      connection.end(
        `${JSON.stringify({
          status: code ?? 1,
          stdout: Buffer.concat(out).toString("base64"),
          stderr: Buffer.concat(err).toString("base64"),
        })}\n`,
      );
    });
  });
});
await new Promise((resolve) => prompt.listen(socketPath, resolve));
chmodSync(socketPath, 0o777);

const upper = join(promptDir, "upper");
const work = join(promptDir, "work");
mkdirSync(upper);
mkdirSync(work);
writeFileSync(
  join(upper, "pkexec"),
  `#!${process.execPath}
const socket = require("node:net").connect(${JSON.stringify(socketPath)});
let answer = "";
socket.on("connect", () => socket.write(JSON.stringify(process.argv.slice(2)) + "\\n"));
socket.on("data", (chunk) => (answer += chunk));
socket.on("end", () => {
  const { status, stdout, stderr } = JSON.parse(answer);
  process.stdout.write(Buffer.from(stdout, "base64"));
  process.stderr.write(Buffer.from(stderr, "base64"), () => process.exit(status));
});
`,
);
chmodSync(join(upper, "pkexec"), 0o755);

// --- WebKitWebDriver and the application: as "nobody", seeing the stand-in ---
const inNamespace =
  `mount -t overlay overlay -o lowerdir=/usr/bin,upperdir=${upper},workdir=${work} /usr/bin` +
  ` && exec setpriv --reuid=${NOBODY} --regid=${NOBODY} --clear-groups -- "$@"`;
const driver = await startDriver(env, home, ["unshare", "-m", "--propagation", "private", "sh", "-c", inNamespace, "sh"]);

const dialogText = () =>
  `const d = [...document.querySelectorAll('[role="dialog"]')].find((d) => d.innerText.includes(arguments[0]));
   return d ? d.innerText : null;`;

const passed = await inSession(driver, binary, outDir, "failure", async (session) => {
  await ready(session);
  await scanAndWait(session);

  // Select ~/.cache, the kept folder, from its row.
  const [box] = await session.find(`[data-path="${cache}"] button[role="checkbox"]`);
  assert.ok(box, "a row for ~/.cache");
  await session.click(box);
  const summary = await session.execute(`return document.querySelector('[data-testid="selection-summary"]').textContent;`);
  assert.match(summary, /^1 selected/, summary);
  await session.clickButton("Clean 1 items");
  const confirm = await session.waitFor(dialogText(), ["Confirm Deletion"], "the confirmation");
  assert.ok(confirm.includes(cache), confirm);
  await session.clickButton("Delete");

  // The files of root's folder could not be removed: offered for the administrator step.
  const elevation = await session.waitFor(dialogText(), ["Administrator access needed"], "the administrator dialog", 60_000);
  assert.match(elevation, /couldn't be deleted due to insufficient permissions/);
  assert.ok(elevation.includes(join(cache, "root-app")), elevation);
  await session.screenshot("1-administrator-dialog");
  await session.clickButton("Grant Access");

  const result = await session.waitFor(dialogText(), ["Cleaning Complete"], "the result dialog", 60_000);
  await session.screenshot("2-result");
  assert.match(result, /Successfully removed 1 items, freed \d+\.\d\d [KMG]?B/, result);
  assert.ok(!result.includes("Failed to remove"), result);
  await session.clickButton("OK");

  // The helper ran once, as root, and emptied the kept folder.
  assert.equal(runs.length, 1, JSON.stringify(runs));
  assert.ok(statSync(cache).isDirectory(), "~/.cache itself stays");
  assert.deepEqual(readdirSync(cache), [], "and is empty");
  const text = await session.bodyText();
  assert.ok(!text.includes(cache), "~/.cache left the list");
});

driver.stop();
prompt.close();
rmSync(home, { recursive: true, force: true });
rmSync(runtimeDir, { recursive: true, force: true });
rmSync(promptDir, { recursive: true, force: true });
finish(!passed, outDir);
