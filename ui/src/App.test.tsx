import { render, renderHook, screen, waitFor, within } from "@testing-library/react";
import { App } from "./App";
import { invoke } from "./lib/ipc";
import { AppProvider, useApp, type AppContextValue } from "./state/AppContext";
import { deferred, installBackend, sampleCategories } from "./test/fakeBackend";
import { renderApp } from "./test/renderApp";

vi.mock("./lib/ipc");

const invokeMock = vi.mocked(invoke);

beforeEach(() => {
  invokeMock.mockReset();
});

/** Renders the provider alone and gives access to the latest state. */
function renderState() {
  const latest: { current: AppContextValue | null } = { current: null };
  function Probe() {
    latest.current = useApp();
    return null;
  }
  render(
    <AppProvider>
      <Probe />
    </AppProvider>,
  );
  return latest;
}

describe("start-up", () => {
  it("shows only Initializing... until rules and settings are read, then the main view", async () => {
    const rules = deferred<null>();
    const backend = installBackend(invokeMock, { init_rules: () => rules.promise }, { projectDirectories: ["/w"] });
    render(<App />);
    expect(screen.getByText("Initializing...")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Scan" })).not.toBeInTheDocument();
    await waitFor(() => expect(backend.commands()).toContain("plugin:store|get"));
    // Both first calls run at once; the category names wait for both.
    expect(backend.commands()).toContain("init_rules");
    expect(backend.commands()).not.toContain("get_category_metadata");
    rules.resolve(null);
    expect(await screen.findByText('Click "Scan" to find cache files')).toBeInTheDocument();
    const order = backend.commands();
    expect(order.indexOf("get_category_metadata")).toBeGreaterThan(order.indexOf("plugin:store|get"));
    expect(screen.getByRole("heading", { level: 1, name: "Kestrune" })).toBeInTheDocument();
    expect(screen.getByText("v0.1.0")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Open settings" })).toBeInTheDocument();
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
    expect(screen.queryByText(/Scanning:/)).not.toBeInTheDocument();
  });

  it("fills the state: stored directories, category names, every category chosen", async () => {
    installBackend(invokeMock, {}, { projectDirectories: ["/w", "/x"] });
    const state = renderState();
    await waitFor(() => expect(state.current?.initialized).toBe(true));
    const value = state.current!;
    expect(value.projectDirectories).toEqual(["/w", "/x"]);
    expect(value.categoryMetadata).toEqual(sampleCategories);
    expect([...value.availableCategories]).toEqual(["dev", "browser"]);
    expect([...value.filterState.categories]).toEqual(["dev", "browser"]);
    expect(value.filterState).toMatchObject({ groupBy: "risk", sortBy: "size-desc", minSize: 0 });
    expect([...value.filterState.riskLevels]).toEqual(["LOW", "MEDIUM", "HIGH"]);
    expect(value.error).toBeNull();
    expect(value.scanState.status).toBe("idle");
  });

  it.each([
    ["the rules file cannot be read", { init_rules: () => Promise.reject("Failed to read rules file: gone") }, "Failed to read rules file: gone"],
    ["the store cannot be read", { "plugin:store|load": () => Promise.reject("no data directory") }, "no data directory"],
  ])("when %s the banner shows the failure and the category names are not asked for", async (_, handlers, text) => {
    const { backend } = await renderApp(invokeMock, handlers, { projectDirectories: ["/w"] });
    expect(screen.getByRole("alert")).toHaveTextContent(text);
    expect(screen.getByText('Click "Scan" to find cache files')).toBeInTheDocument();
    expect(backend.commands()).not.toContain("get_category_metadata");
    // The update check still runs, once.
    await waitFor(() => expect(backend.commands().filter((cmd) => cmd === "plugin:updater|check")).toHaveLength(1));
  });

  it("keeps the stored directories when the rules fail, and a scan then fails in the banner", async () => {
    const { user } = await renderApp(
      invokeMock,
      {
        init_rules: () => Promise.reject("Failed to parse rules YAML: bad"),
        scan: () => Promise.reject("Rules not initialized"),
      },
      { projectDirectories: ["/w"] },
    );
    await user.click(screen.getByRole("button", { name: "Open settings" }));
    expect(within(screen.getByRole("dialog")).getByText("/w")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Done" }));
    await user.click(screen.getByRole("button", { name: "Scan" }));
    await waitFor(() => expect(screen.getByRole("alert")).toHaveTextContent("Rules not initialized"));
    expect(screen.getByRole("button", { name: "Scan" })).toBeEnabled();
  });

  it("shows the category names' failure but still opens", async () => {
    await renderApp(invokeMock, { get_category_metadata: () => Promise.reject("poisoned lock: another task failed inside") });
    expect(screen.getByRole("alert")).toHaveTextContent("poisoned lock: another task failed inside");
  });

  it("useApp outside the provider is a programming error", () => {
    const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => renderHook(() => useApp())).toThrow("useApp must be used within AppProvider");
    quiet.mockRestore();
  });
});
