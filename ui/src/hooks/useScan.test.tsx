import { act, screen, waitFor } from "@testing-library/react";
import { loc } from "../lib/fixtures";
import { invoke, type Channel } from "../lib/ipc";
import type { ScanEvent, ScanResult } from "../lib/types";
import { deferred } from "../test/fakeBackend";
import { renderApp } from "../test/renderApp";

vi.mock("../lib/ipc");

const invokeMock = vi.mocked(invoke);

beforeEach(() => {
  invokeMock.mockReset();
});

const location = (path: string, size = 0) => loc(path, { description: "cache", size, category: "dev" });

/** A scan whose progress and answer the test controls. */
function controlledScan() {
  let answer = deferred<ScanResult>();
  let channel: Channel<ScanEvent> | null = null;
  let started = deferred<void>();
  return {
    handler: (args: { onEvent: Channel<ScanEvent> }) => {
      channel = args.onEvent;
      started.resolve();
      return answer.promise;
    },
    get started() {
      return started.promise;
    },
    send(...events: ScanEvent[]) {
      act(() => events.forEach((event) => channel!.onmessage(event)));
    },
    channelId: () => channel!.id,
    get answer() {
      return answer;
    },
    /** Ready for the next scan call. */
    reset() {
      answer = deferred<ScanResult>();
      started = deferred<void>();
    },
  };
}

const header = () => screen.queryByText(/^Scanning: \d+ items found$/);

describe("runScan", () => {
  it("resets the allowed paths, scans without project paths and shows live progress", async () => {
    const run = controlledScan();
    const { backend, user } = await renderApp(invokeMock, { scan: run.handler });
    await user.click(screen.getByRole("button", { name: "Scan" }));
    await run.started;
    expect(backend.commands().slice(-2)).toEqual(["reset_allowed_paths", "scan"]);
    expect("projectPaths" in backend.argsOf("scan")[0]).toBe(false);
    expect(screen.getByRole("button", { name: "Scanning..." })).toBeDisabled();
    expect(screen.queryByText('Click "Scan" to find cache files')).not.toBeInTheDocument();

    run.send(
      { type: "started", totalPaths: 2 },
      { type: "searching", path: "/home/u/.cache", pathsScanned: 1 },
      { type: "found", location: location("/home/u/.cache/pip") },
      { type: "found", location: location("/home/u/.cache/npm") },
    );
    expect(await screen.findByText("Searching: /home/u/.cache")).toBeInTheDocument();
    expect(screen.getByText("Discovering cache files...")).toBeInTheDocument();
    expect(header()).toHaveTextContent("Scanning: 2 items found");

    run.send({ type: "sizeCalculated", path: "/home/u/.cache/pip", size: 1536 });
    expect(await screen.findByText("Calculating sizes... 1 of 2")).toBeInTheDocument();
    expect(screen.getByRole("progressbar", { name: "Scan progress" })).toHaveAttribute("aria-valuenow", "1");
    expect(screen.queryByText(/^Searching:/)).not.toBeInTheDocument();

    // "completed" applies the held sizes first, then ends the live count.
    run.send({ type: "sizeCalculated", path: "/home/u/.cache/npm", size: 512 }, { type: "completed" });
    expect(screen.getByText("Calculating sizes... 2 of 2")).toBeInTheDocument();
    expect(header()).not.toBeInTheDocument();

    await act(async () => run.answer.resolve({ locations: [location("/home/u/.cache/pip", 1536)], parentMap: {}, otherSizes: {} }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Scan" })).toBeEnabled());
    expect(screen.queryByRole("progressbar")).not.toBeInTheDocument();
    expect(screen.queryByText('Click "Scan" to find cache files')).not.toBeInTheDocument();
  });

  it("sends the stored project directories", async () => {
    const { backend, user } = await renderApp(invokeMock, {}, { projectDirectories: ["/work", "/src"] });
    await user.click(screen.getByRole("button", { name: "Scan" }));
    await waitFor(() => expect(backend.argsOf("scan")).toHaveLength(1));
    expect(backend.argsOf("scan")[0].projectPaths).toEqual(["/work", "/src"]);
  });

  it("applies the batches that arrive after the answer, \"completed\" among them, and the next scan starts clean", async () => {
    const run = controlledScan();
    const { user } = await renderApp(invokeMock, { scan: run.handler });
    // Batches as the shell hands them over: [[channel id, message], ...].
    const deliver = (...events: ScanEvent[]) =>
      act(() => window.__KESTRUNE_CHANNEL__?.(JSON.stringify(events.map((event) => [run.channelId(), event]))));

    for (const scanNo of [1, 2]) {
      await user.click(screen.getByRole("button", { name: "Scan" }));
      await run.started;
      deliver({ type: "started", totalPaths: 1 }, { type: "found", location: location(`/h/a${scanNo}`) });
      await waitFor(() => expect(header()).toHaveTextContent("Scanning: 1 items found"));
      await act(async () => run.answer.resolve({ locations: [location(`/h/a${scanNo}`, 5)], parentMap: {}, otherSizes: {} }));
      await waitFor(() => expect(screen.getByRole("button", { name: "Scan" })).toBeEnabled());

      deliver({ type: "found", location: location(`/h/b${scanNo}`) }, { type: "sizeCalculated", path: `/h/a${scanNo}`, size: 5 });
      deliver({ type: "sizeCalculated", path: `/h/b${scanNo}`, size: 0 }, { type: "completed" }, { type: "searching", path: "/h", pathsScanned: 1 });
      expect(header()).not.toBeInTheDocument();
      run.reset();
    }
  });

  it("leaves the next scan alone when the earlier one's last messages arrive after it began", async () => {
    const run = controlledScan();
    const { user } = await renderApp(invokeMock, { scan: run.handler });
    const deliver = (id: number, ...events: ScanEvent[]) =>
      act(() => window.__KESTRUNE_CHANNEL__?.(JSON.stringify(events.map((event) => [id, event]))));

    await user.click(screen.getByRole("button", { name: "Scan" }));
    await run.started;
    const first = run.channelId();
    deliver(first, { type: "started", totalPaths: 1 });
    await act(async () => run.answer.resolve({ locations: [], parentMap: {}, otherSizes: {} }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Scan" })).toBeEnabled());

    run.reset();
    await user.click(screen.getByRole("button", { name: "Scan" }));
    await run.started;
    // The shell keeps the order across channels: the earlier scan's last messages come
    // before the next scan's "started", while the page already shows the next scan.
    deliver(first, { type: "found", location: location("/h/old") }, { type: "sizeCalculated", path: "/h/old", size: 1 });
    await act(() => new Promise((resolve) => requestAnimationFrame(resolve)));
    expect(header()).not.toBeInTheDocument();
    deliver(run.channelId(), { type: "started", totalPaths: 1 }, { type: "found", location: location("/h/new") });
    await waitFor(() => expect(header()).toHaveTextContent("Scanning: 1 items found"));
  });

  it("returns to the hint when the answer holds no location", async () => {
    const run = controlledScan();
    const { user } = await renderApp(invokeMock, { scan: run.handler });
    await user.click(screen.getByRole("button", { name: "Scan" }));
    await run.started;
    await act(async () => run.answer.resolve({ locations: [], parentMap: {}, otherSizes: {} }));
    expect(await screen.findByText('Click "Scan" to find cache files')).toBeInTheDocument();
  });

  it.each([
    ["reset_allowed_paths", "Failed to reset"],
    ["scan", "Rules not initialized"],
  ])("a failing %s ends the scan with its text in the banner and a fresh scan clears it", async (cmd, text) => {
    let fail = true;
    const { user } = await renderApp(invokeMock, {
      [cmd]: () => (fail ? Promise.reject(text) : cmd === "scan" ? { locations: [], parentMap: {}, otherSizes: {} } : null),
    });
    await user.click(screen.getByRole("button", { name: "Scan" }));
    await waitFor(() => expect(screen.getByRole("alert")).toHaveTextContent(text));
    expect(screen.getByRole("button", { name: "Scan" })).toBeEnabled();
    fail = false;
    await user.click(screen.getByRole("button", { name: "Scan" }));
    await waitFor(() => expect(screen.queryByRole("alert")).not.toBeInTheDocument());
  });
});
