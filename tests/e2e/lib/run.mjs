// The frame of an end-to-end script: what it runs, a home folder for the
// application, sessions whose failures are reported, and the outcome.
import { mkdirSync, existsSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Session } from "./webdriver.mjs";

/**
 * The program under test (KESTRUNE_BIN) and the screenshot folder
 * (KESTRUNE_E2E_OUT, else `defaultOut` in the temporary folder). Exits when
 * the program or an X display is missing.
 */
export function requireApp(defaultOut) {
  const binary = process.env.KESTRUNE_BIN;
  const outDir = process.env.KESTRUNE_E2E_OUT ?? join(tmpdir(), defaultOut);
  if (!binary || !existsSync(binary)) {
    console.error("KESTRUNE_BIN must name the built kestrune program");
    process.exit(2);
  }
  if (!process.env.DISPLAY) {
    console.error("needs an X display: run under xvfb-run -a");
    process.exit(2);
  }
  return { binary, outDir };
}

/** Makes `folder` with `files` files of `bytes` bytes each. */
export function fill(folder, files, bytes) {
  mkdirSync(folder, { recursive: true });
  for (let i = 0; i < files; i++) writeFileSync(join(folder, `f${i}.bin`), Buffer.alloc(bytes, i % 251));
}

/** This process's environment with HOME `home` and the XDG folders left to their places in it. */
export function homeEnv(home, extra = {}) {
  const env = { ...process.env, HOME: home, ...extra };
  delete env.XDG_DATA_HOME;
  delete env.XDG_CACHE_HOME;
  delete env.XDG_CONFIG_HOME;
  return env;
}

/**
 * Runs `steps(session)` in a new session of the application and closes it.
 * An error is printed, with a screenshot `failureShot` of the page; answers
 * whether the steps passed.
 */
export async function inSession(driver, binary, outDir, failureShot, steps) {
  let session = null;
  try {
    session = await Session.create(driver, binary, outDir);
    await steps(session);
    return true;
  } catch (error) {
    console.error(error);
    if (session) await session.screenshot(failureShot).catch(() => {});
    return false;
  } finally {
    if (session) await session.close();
  }
}

/** Waits until the page has read its rules and settings. */
export function ready(session) {
  return session.waitFor('return document.querySelector("[data-ready]") !== null;', [], "the page to be ready");
}

/** Clicks "Scan" and waits until the results are listed (the "Clean N items" button). */
export async function scanAndWait(session) {
  await session.clickButton("Scan");
  await session.waitFor(
    `return [...document.querySelectorAll("button")].some((b) => /^Clean \\d+ items$/.test(b.textContent));`,
    [],
    "the results",
    120_000,
  );
}

/** Prints the outcome and ends the script with its exit code. */
export function finish(failed, outDir) {
  console.log(failed ? "FAILED" : "passed", `(screenshots in ${outDir})`);
  process.exit(failed ? 1 : 0);
}
