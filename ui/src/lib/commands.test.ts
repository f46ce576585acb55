import { clean, cleanElevated, cleanManaged, fileStatus, getCategoryMetadata, initRules, pickDirectories, resetAllowedPaths, revealItemInDir, scan, writeClipboardText } from "./commands";
import { Channel, invoke } from "./ipc";
import { loadProjectDirectories, saveProjectDirectories } from "./settings";
import { installBackend } from "../test/fakeBackend";

vi.mock("./ipc");

const invokeMock = vi.mocked(invoke);

/** The argument object as it crosses the bridge (channels in their id form). */
function wire(args: unknown) {
  return JSON.parse(JSON.stringify(args ?? {}));
}

beforeEach(() => {
  invokeMock.mockReset();
});

describe("command wrappers", () => {
  it("send exactly their argument objects", async () => {
    const backend = installBackend(invokeMock, {
      clean: () => ({ removed: [], failed: [], bytesFreed: 0 }),
      clean_managed: () => ({ removed: [], failed: [], bytesFreed: 0 }),
      clean_elevated: () => ({ removed: [], failed: [], bytesFreed: 0 }),
      "plugin:opener|reveal_item_in_dir": () => null,
      "plugin:clipboard-manager|write_text": () => null,
      "plugin:dialog|open": () => ["/p"],
      "plugin:fs|stat": () => ({ isDirectory: true }),
    });
    await initRules();
    await getCategoryMetadata();
    await resetAllowedPaths();
    await clean(["/a", "/b"]);
    await cleanManaged("docker", ["images", "volumes"]);
    await cleanElevated(["/root/x"]);
    await revealItemInDir("/a");
    await writeClipboardText("/a");
    await pickDirectories();
    await fileStatus("/p");
    const sent = backend.calls.map((call) => [call.cmd, wire(call.args)]);
    const channelId = (backend.argsOf("clean")[0].onEvent as Channel).id;
    expect(sent).toEqual([
      ["init_rules", {}],
      ["get_category_metadata", {}],
      ["reset_allowed_paths", {}],
      ["clean", { onEvent: { __channel__: channelId }, paths: ["/a", "/b"], dryRun: false }],
      ["clean_managed", { strategy: "docker", options: ["images", "volumes"] }],
      ["clean_elevated", { paths: ["/root/x"] }],
      ["plugin:opener|reveal_item_in_dir", { paths: ["/a"] }],
      ["plugin:clipboard-manager|write_text", { text: "/a" }],
      ["plugin:dialog|open", { options: { directory: true, multiple: true } }],
      ["plugin:fs|stat", { path: "/p" }],
    ]);
  });

  it.each([
    ["no list", undefined, undefined],
    ["an empty list", [], undefined],
    ["a list", ["/work", "/src"], ["/work", "/src"]],
  ])("scan with %s of project paths", async (_, given, expected) => {
    const backend = installBackend(invokeMock);
    const handler = vi.fn();
    await scan(handler, given);
    const args = backend.argsOf("scan")[0];
    const channel = args.onEvent as Channel;
    expect(wire(args)).toEqual({
      onEvent: { __channel__: channel.id },
      maxDepth: 5,
      excludePatterns: [],
      ...(expected ? { projectPaths: expected } : {}),
    });
    expect("projectPaths" in args).toBe(expected !== undefined);
    channel.onmessage({ type: "completed" });
    expect(handler).toHaveBeenCalledWith({ type: "completed" });
  });

  it("reads a cancelled picker as null and passes failures on as their text", async () => {
    installBackend(invokeMock, { "plugin:dialog|open": () => null, init_rules: () => Promise.reject("Failed to read rules file: x") });
    await expect(pickDirectories()).resolves.toBeNull();
    await expect(initRules()).rejects.toBe("Failed to read rules file: x");
  });
});

describe("project directory settings", () => {
  it.each([
    ["a missing key", {}, []],
    ["a null value", { projectDirectories: null }, []],
    ["a stored list", { projectDirectories: ["/a", "/b"] }, ["/a", "/b"]],
    ["a value that is not a list", { projectDirectories: "/a" }, []],
    ["a list with entries that are not texts", { projectDirectories: ["/a", 3, null, "/b"] }, ["/a", "/b"]],
  ])("load reads %s", async (_, stored, expected) => {
    const backend = installBackend(invokeMock, {}, stored);
    await expect(loadProjectDirectories()).resolves.toEqual(expected);
    expect(backend.calls).toEqual([
      { cmd: "plugin:store|load", args: { path: "settings.json" } },
      { cmd: "plugin:store|get", args: { rid: 7, key: "projectDirectories" } },
    ]);
  });

  it("save sets the whole list and writes the file", async () => {
    const backend = installBackend(invokeMock);
    await saveProjectDirectories(["/a"]);
    expect(backend.calls).toEqual([
      { cmd: "plugin:store|load", args: { path: "settings.json" } },
      { cmd: "plugin:store|set", args: { rid: 7, key: "projectDirectories", value: ["/a"] } },
      { cmd: "plugin:store|save", args: { rid: 7 } },
    ]);
  });

  it("save fails with the text of the first failing call", async () => {
    const backend = installBackend(invokeMock, {
      "plugin:store|save": () => Promise.reject("Permission denied (os error 13)"),
    });
    await expect(saveProjectDirectories(["/a"])).rejects.toBe("Permission denied (os error 13)");
    installBackend(invokeMock, { "plugin:store|load": () => Promise.reject("no data directory") });
    await expect(saveProjectDirectories(["/a"])).rejects.toBe("no data directory");
    expect(backend.commands()).toContain("plugin:store|save");
  });
});

describe("progress channels", () => {
  const deliver = (...batch: [number, unknown][]) => window.__KESTRUNE_CHANNEL__?.(JSON.stringify(batch));

  it.each([
    ["scan", (onEvent: (e: unknown) => void) => scan(onEvent)],
    ["clean", (onEvent: (e: unknown) => void) => clean(["/a"], onEvent)],
  ] as const)("%s hands on the messages still on their way after its answer, then closes its channel", async (cmd, run) => {
    for (const fails of [false, true]) {
      const seen: unknown[] = [];
      let id = 0;
      installBackend(invokeMock, {
        [cmd]: ({ onEvent }: { onEvent: Channel }) => {
          id = onEvent.id;
          deliver([id, { type: "during" }]);
          return fails ? Promise.reject("broken") : { locations: [], parentMap: {}, otherSizes: {}, removed: [], failed: [], bytesFreed: 0 };
        },
      });
      await run((event) => seen.push(event)).catch(() => {});
      // The batch the shell had already handed over, and the one gathered behind it.
      deliver([id, { type: "in flight" }], [id, { type: "completed" }]);
      deliver([0, "another channel's"], [id, { type: "searching" }]);
      deliver([id, { type: "after its last" }]);
      expect(seen).toEqual([{ type: "during" }, { type: "in flight" }, { type: "completed" }, { type: "searching" }]);
    }
  });
});
