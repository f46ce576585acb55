import { Channel, invoke } from "./ipc";

type Posted = { cmd: string; args: unknown };

function installShell(answer: (message: Posted) => Promise<unknown>) {
  const posted: Posted[] = [];
  window.webkit = {
    messageHandlers: {
      ipc: {
        postMessage: (message) => {
          posted.push(message);
          return answer(message);
        },
      },
    },
  };
  return posted;
}

afterEach(() => {
  delete window.webkit;
});

describe("invoke", () => {
  it("posts the command with its arguments, a channel as its id form", async () => {
    const posted = installShell(async () => '{"ok":1}');
    const channel = new Channel<number>();
    await expect(invoke("scan", { onEvent: channel, maxDepth: 5 })).resolves.toEqual({ ok: 1 });
    expect(posted).toEqual([{ cmd: "scan", args: { onEvent: { __channel__: channel.id }, maxDepth: 5 } }]);
    expect(JSON.stringify(posted[0])).not.toContain("onmessage");
  });

  it.each([
    ["an Error", new Error("Rules not initialized")],
    ["a plain text", "Rules not initialized"],
  ])("rejects with the failure text when the shell answers %s", async (_, reason) => {
    installShell(() => Promise.reject(reason));
    await expect(invoke("scan")).rejects.toBe("Rules not initialized");
  });

  it("parses the answer's JSON text, also a large one, and refuses anything else", async () => {
    // Over a megabyte: parsed in slices.
    const locations = Array.from({ length: 40000 }, (_, i) => ({ path: `/projects/app-${i}/node_modules`, size: i }));
    const text = JSON.stringify({ locations, parentMap: {} });
    expect(text.length).toBeGreaterThan(1 << 20);
    installShell(async () => text);
    await expect(invoke("scan")).resolves.toEqual({ locations, parentMap: {} });
    installShell(async () => text.replace("}]", "},]"));
    await expect(invoke("scan")).rejects.toMatch(/^JSON error: /);
    installShell(async () => "null");
    await expect(invoke("init_rules")).resolves.toBeNull();
    installShell(async () => ({ already: "an object" }));
    await expect(invoke("init_rules")).rejects.toMatch(/^JSON error: /);
    installShell(async () => "{broken");
    await expect(invoke("init_rules")).rejects.toMatch(/^JSON error: /);
  });

  it("fails with a clear text outside the desktop shell", async () => {
    await expect(invoke("init_rules")).rejects.toBe("The desktop shell is not available");
  });
});

// What the shell hands over: the JSON text of the batch.
const batch = (entries: [number, unknown][]) => JSON.stringify(entries);

describe("channel delivery", () => {
  it("hands each message of a batch to its own channel, in order, and drops closed ones", () => {
    const a: unknown[] = [];
    const b: unknown[] = [];
    const first = new Channel((m) => a.push(m));
    const second = new Channel((m) => b.push(m));
    expect(first.id).not.toBe(second.id);
    window.__KESTRUNE_CHANNEL__!(batch([
      [first.id, { type: "started" }],
      [second.id, "x"],
      [first.id, { type: "completed" }],
    ]));
    first.close();
    window.__KESTRUNE_CHANNEL__!(batch([
      [first.id, "late"],
      [9999, "nobody"],
      [second.id, "y"],
    ]));
    expect(a).toEqual([{ type: "started" }, { type: "completed" }]);
    expect(b).toEqual(["x", "y"]);
  });

  it("a handler that throws does not stop the rest of the batch", () => {
    vi.useFakeTimers();
    try {
      const seen: unknown[] = [];
      const failing = new Channel(() => {
        throw new Error("boom");
      });
      const other = new Channel((m) => seen.push(m));
      window.__KESTRUNE_CHANNEL__!(batch([
        [failing.id, 1],
        [other.id, 2],
        [other.id, 3],
      ]));
      expect(seen).toEqual([2, 3]);
      // The failure is reported on a later task, not swallowed.
      expect(() => vi.runAllTimers()).toThrow("boom");
    } finally {
      vi.useRealTimers();
    }
  });
});
