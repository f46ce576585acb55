// A small WebDriver client over plain HTTP for WebKitWebDriver, and helpers to
// run the built application under it.
import { spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

const ELEMENT = "element-6066-11e4-a5e6-4d7e29e0d2c2";

function elementIdOf(reference) {
  return reference[ELEMENT] ?? Object.values(reference)[0];
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/**
 * Starts WebKitWebDriver with environment `env` in folder `cwd`, after the
 * words of `prefix` (a program that runs it, such as one that changes user).
 */
export async function startDriver(env, cwd = undefined, prefix = []) {
  const port = await freePort();
  const [program, ...args] = [...prefix, "WebKitWebDriver", `--port=${port}`, "--host=127.0.0.1"];
  const driver = spawn(program, args, {
    env,
    cwd,
    stdio: ["ignore", "inherit", "inherit"],
  });
  const base = `http://127.0.0.1:${port}`;
  let exited = null;
  driver.on("exit", (code, signal) => (exited = signal ?? code));
  const deadline = Date.now() + 20_000;
  for (;;) {
    try {
      const res = await fetch(`${base}/status`);
      if (res.ok) break;
    } catch {
      // not listening yet
    }
    if (exited !== null) throw new Error(`WebKitWebDriver ended (${exited}) before it answered`);
    if (Date.now() > deadline) {
      driver.kill("SIGTERM");
      throw new Error(`WebKitWebDriver did not answer on port ${port}`);
    }
    await sleep(100);
  }
  return {
    base,
    pid: driver.pid,
    stop: () => driver.kill("SIGTERM"),
  };
}

async function call(base, method, path, body, timeoutMs = 60_000) {
  const res = await fetch(`${base}${path}`, {
    method,
    headers: body === undefined ? {} : { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  });
  const data = await res.json();
  if (!res.ok || (data.value && data.value.error)) {
    throw new Error(`${method} ${path}: ${JSON.stringify(data.value ?? data)}`);
  }
  return data.value;
}

export class Session {
  static async create(driver, binary, outDir) {
    const value = await call(driver.base, "POST", "/session", {
      capabilities: {
        alwaysMatch: { "webkitgtk:browserOptions": { binary, args: ["--automation"] } },
      },
    });
    const session = new Session(driver.base, value.sessionId, outDir);
    await session.cmd("POST", "/timeouts", { script: 30_000, pageLoad: 30_000, implicit: 0 });
    return session;
  }

  constructor(base, id, outDir) {
    this.base = base;
    this.id = id;
    this.outDir = outDir;
    mkdirSync(outDir, { recursive: true });
  }

  cmd(method, path, body) {
    return call(this.base, method, `/session/${this.id}${path}`, body);
  }

  async close() {
    await call(this.base, "DELETE", `/session/${this.id}`).catch(() => {});
  }

  execute(script, args = []) {
    return this.cmd("POST", "/execute/sync", { script, args });
  }

  /**
   * Runs an asynchronous script: its last argument is the callback that
   * answers. `timeoutMs` bounds both the page's script timeout and the call.
   */
  async executeAsync(script, args = [], timeoutMs = 60_000) {
    await this.cmd("POST", "/timeouts", { script: timeoutMs });
    return call(this.base, "POST", `/session/${this.id}/execute/async`, { script, args }, timeoutMs + 5_000);
  }

  async find(css) {
    const found = await this.cmd("POST", "/elements", { using: "css selector", value: css });
    return found.map(elementIdOf);
  }

  async click(elementId) {
    await this.cmd("POST", `/element/${elementId}/click`, {});
  }

  /** Clicks the button whose accessible name or text is `name`. */
  async clickButton(name) {
    const id = await this.waitFor(
      `return [...document.querySelectorAll("button")].find((b) =>
         (b.getAttribute("aria-label") ?? b.textContent.trim()) === arguments[0] && !b.disabled) ?? null;`,
      [name],
      `button "${name}"`,
    );
    await this.click(elementIdOf(id));
  }

  /**
   * Waits until the page has drawn `count` more frames, so that what runs
   * before a frame (layout observers, a virtual list's new rows) has run.
   */
  afterFrames(count = 2) {
    return this.executeAsync(
      `const done = arguments[arguments.length - 1];
       let left = arguments[0];
       const step = () => (left-- > 0 ? requestAnimationFrame(step) : done(true));
       step();`,
      [count],
      10_000,
    );
  }

  bodyText() {
    return this.execute("return document.body.innerText;");
  }

  /** Polls a script until it answers something truthy; returns that answer. */
  async waitFor(script, args = [], what = script, timeoutMs = 30_000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const value = await this.execute(script, args);
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
      await sleep(100);
    }
  }

  waitForText(text, timeoutMs) {
    return this.waitFor("return document.body.innerText.includes(arguments[0]);", [text], `text "${text}"`, timeoutMs);
  }

  async screenshot(name) {
    const png = await this.cmd("GET", "/screenshot");
    writeFileSync(join(this.outDir, `${name}.png`), Buffer.from(png, "base64"));
  }
}
