// A fake back end for tests that replace `invoke` of ../lib/ipc with a mock
// (the module's stand-in in ../lib/__mocks__/ipc.ts):
//
//   vi.mock("../lib/ipc");
//   const backend = installBackend(vi.mocked(invoke), { ...handlers });
//
// Each handler gets the argument object (channels left as Channel objects, so
// a test can send progress with `args.onEvent.onmessage(...)`). A handler that
// throws or rejects makes the call fail with that text; a command without a
// handler fails with "unknown command {cmd}".
import type { Mock } from "vitest";
import type { CategoryMetadata } from "../lib/types";

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type Handler = (args: any) => unknown;
export type Handlers = Record<string, Handler>;

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export interface FakeBackend {
  calls: Call[];
  commands(): string[];
  argsOf(cmd: string): Record<string, unknown>[];
  /** The settings store's entries (file "settings.json"). */
  store: Map<string, unknown>;
}

export const sampleCategories: Record<string, CategoryMetadata> = {
  dev: { name: "Developer Tools" },
  browser: { name: "Browsers", description: "Browser caches" },
};

/** A deferred answer a test resolves or rejects when it likes. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export function installBackend(
  invokeMock: Mock,
  overrides: Handlers = {},
  initialStore: Record<string, unknown> = {},
): FakeBackend {
  const store = new Map<string, unknown>(Object.entries(initialStore));
  const handlers: Handlers = {
    init_rules: () => null,
    get_category_metadata: () => sampleCategories,
    reset_allowed_paths: () => null,
    scan: () => ({ locations: [], parentMap: {}, otherSizes: {} }),
    "plugin:store|load": () => 7,
    "plugin:store|get": ({ key }) => (store.has(key) ? [store.get(key), true] : [null, false]),
    "plugin:store|set": ({ key, value }) => {
      store.set(key, value);
      return null;
    },
    "plugin:store|save": () => null,
    "plugin:updater|check": () => null,
    ...overrides,
  };
  const calls: Call[] = [];
  invokeMock.mockImplementation(async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push({ cmd, args });
    const handler = handlers[cmd];
    if (!handler) throw `unknown command ${cmd}`;
    await Promise.resolve();
    return handler(args);
  });
  return {
    calls,
    store,
    commands: () => calls.map((call) => call.cmd),
    argsOf: (cmd) => calls.filter((call) => call.cmd === cmd).map((call) => call.args),
  };
}
