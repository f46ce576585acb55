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
    const posted = installShell(async () => ({ ok: 1 }));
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

  it("fails with a clear text outside the desktop shell", async () => {
    await expect(invoke("init_rules")).rejects.toBe("The desktop shell is not available");
  });
});

describe("channel delivery", () => {
  it("routes each message to its own channel, in order, and drops closed ones", () => {
    const a: unknown[] = [];
    const b: unknown[] = [];
    const first = new Channel((m) => a.push(m));
    const second = new Channel((m) => b.push(m));
    expect(first.id).not.toBe(second.id);
    window.__KESTRUNE_CHANNEL__!(first.id, { type: "started" });
    window.__KESTRUNE_CHANNEL__!(second.id, "x");
    window.__KESTRUNE_CHANNEL__!(first.id, { type: "completed" });
    first.close();
    window.__KESTRUNE_CHANNEL__!(first.id, "late");
    window.__KESTRUNE_CHANNEL__!(9999, "nobody");
    expect(a).toEqual([{ type: "started" }, { type: "completed" }]);
    expect(b).toEqual(["x"]);
  });
});
