import { act, renderHook } from "@testing-library/react";
import { Channel, invoke } from "../lib/ipc";
import { deferred, installBackend, type Handlers } from "../test/fakeBackend";
import { useUpdater, type UpdateMetadata } from "./useUpdater";

vi.mock("../lib/ipc");

const invokeMock = vi.mocked(invoke);

const update: UpdateMetadata = {
  rid: 42,
  currentVersion: "0.1.0",
  version: "0.2.0",
  date: "2026-12-15T10:00:00Z",
  body: "Faster scans",
  rawJson: { version: "v0.2.0" },
};

function setup(handlers: Handlers) {
  const backend = installBackend(invokeMock, handlers);
  const hook = renderHook(() => useUpdater());
  return { backend, hook };
}

beforeEach(() => {
  invokeMock.mockReset();
});

describe("useUpdater check", () => {
  it.each([
    ["an update", () => update, true, "0.2.0"],
    ["null", () => null, false, null],
    [
      "a failure",
      () => {
        throw "failed to check for updates: offline";
      },
      false,
      null,
    ],
  ])("answered with %s", async (_name, check, available, version) => {
    const { backend, hook } = setup({ "plugin:updater|check": check });
    await act(() => hook.result.current.checkForUpdates());
    expect(backend.calls).toEqual([{ cmd: "plugin:updater|check", args: {} }]);
    expect(hook.result.current.updateAvailable).toBe(available);
    expect(hook.result.current.updateVersion).toBe(version);
    expect(hook.result.current.downloading).toBe(false);
  });
});

describe("useUpdater install", () => {
  it("does nothing while no update is held", async () => {
    const { backend, hook } = setup({});
    await act(() => hook.result.current.installUpdate());
    expect(backend.calls).toEqual([]);
    expect(hook.result.current.downloading).toBe(false);
  });

  it("downloads the held update with a fresh channel, then restarts", async () => {
    const install = deferred<null>();
    const { backend, hook } = setup({
      "plugin:updater|check": () => update,
      "plugin:updater|download_and_install": () => install.promise,
      "plugin:process|restart": () => new Promise(() => {}),
    });
    await act(() => hook.result.current.checkForUpdates());
    let installing!: Promise<void>;
    act(() => {
      installing = hook.result.current.installUpdate();
    });
    expect(hook.result.current.downloading).toBe(true);
    await act(async () => {
      await Promise.resolve();
    });
    const [args] = backend.argsOf("plugin:updater|download_and_install");
    expect(args.rid).toBe(42);
    expect(args.onEvent).toBeInstanceOf(Channel);
    expect(backend.commands()).not.toContain("plugin:process|restart");

    await act(async () => {
      install.resolve(null);
      await Promise.resolve();
      await Promise.resolve();
    });
    expect(backend.commands().at(-1)).toBe("plugin:process|restart");
    expect(backend.argsOf("plugin:process|restart")).toEqual([{}]);
    expect(hook.result.current.downloading).toBe(true);
    void installing;
  });

  const failures: [string, Handlers][] = [
    ["the installation", { "plugin:updater|download_and_install": () => Promise.reject("the signature does not match the archive") }],
    [
      "the restart",
      { "plugin:updater|download_and_install": () => null, "plugin:process|restart": () => Promise.reject("Failed to restart") },
    ],
  ];
  it.each(failures)("offers the update again when %s fails", async (_name, handlers) => {
    const { hook } = setup({ "plugin:updater|check": () => update, ...handlers });
    await act(() => hook.result.current.checkForUpdates());
    await act(() => hook.result.current.installUpdate());
    expect(hook.result.current.downloading).toBe(false);
    expect(hook.result.current.updateAvailable).toBe(true);
    expect(hook.result.current.updateVersion).toBe("0.2.0");
  });
});

describe("useUpdater dismiss", () => {
  it("hides the offer for the rest of the run", async () => {
    const { hook } = setup({ "plugin:updater|check": () => update });
    await act(() => hook.result.current.checkForUpdates());
    act(() => hook.result.current.dismissUpdate());
    expect(hook.result.current.updateAvailable).toBe(false);
    expect(hook.result.current.updateVersion).toBe("0.2.0");
  });
});
