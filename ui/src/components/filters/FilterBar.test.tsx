import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { invoke } from "../../lib/ipc";
import { AppProvider, useApp, type AppContextValue } from "../../state/AppContext";
import { installBackend, type Handlers } from "../../test/fakeBackend";
import { FilterBar } from "./FilterBar";

vi.mock("../../lib/ipc");

const invokeMock = vi.mocked(invoke);
// Whole-page interactions; generous on a loaded machine.
vi.setConfig({ testTimeout: 20_000 });
beforeEach(() => {
  invokeMock.mockReset();
});

const MIB = 1048576;
const categories = {
  zsh_caches: { name: "Shell" },
  b_tools: { name: "Build Tools" },
  app_support_cache: { name: "" },
  Xcode: { name: "Xcode" },
};

async function renderBar(handlers: Handlers = { get_category_metadata: () => categories }) {
  installBackend(invokeMock, handlers);
  const state: { current: AppContextValue | null } = { current: null };
  function Probe() {
    state.current = useApp();
    return state.current.initialized ? <span>ready</span> : null;
  }
  const user = userEvent.setup();
  render(
    <AppProvider>
      <Probe />
      <FilterBar />
    </AppProvider>,
  );
  await screen.findByText("ready");
  const filter = () => state.current!.filterState;
  const open = async (name: RegExp) => {
    await user.click(screen.getByRole("button", { name }));
    return screen.getByRole("dialog");
  };
  return { user, filter, open };
}

describe("FilterBar", () => {
  it("sets grouping and sort order, closing on a choice and highlighting the chosen entry", async () => {
    const { user, filter, open } = await renderBar();
    let panel = await open(/^Group: Risk$/);
    expect(within(panel).getAllByRole("button").map((b) => b.textContent)).toEqual(["Risk", "Category", "Name"]);
    expect(within(panel).getByRole("button", { name: "Risk" })).toHaveAttribute("aria-pressed", "true");
    await user.click(within(panel).getByRole("button", { name: "Name" }));
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    expect(filter().groupBy).toBe("name");
    expect(screen.getByRole("button", { name: "Group: Name" })).toBeInTheDocument();

    panel = await open(/^Sort: Size \(largest\)$/);
    expect(within(panel).getAllByRole("button").map((b) => b.textContent)).toEqual([
      "Size (largest)",
      "Size (smallest)",
      "Risk (high first)",
      "Risk (low first)",
      "Name (A-Z)",
      "Path (A-Z)",
    ]);
    await user.click(within(panel).getByRole("button", { name: "Risk (low first)" }));
    expect(filter().sortBy).toBe("priority-asc");
    expect(filter().groupBy).toBe("name");
  });

  it("keeps the last risk level and the last category chosen", async () => {
    const { user, filter, open } = await renderBar();
    const panel = await open(/^Risk: All$/);
    expect(within(panel).getAllByRole("checkbox").map((c) => c.textContent)).toEqual(["Low Risk", "Medium Risk", "High Risk"]);
    const reset = within(panel).getByRole("button", { name: "Reset" });
    expect(reset).toBeDisabled();
    await user.click(within(panel).getByRole("checkbox", { name: "Low Risk" }));
    await user.click(within(panel).getByRole("checkbox", { name: "High Risk" }));
    await user.click(within(panel).getByRole("checkbox", { name: "Medium Risk" })); // the last one stays
    expect([...filter().riskLevels]).toEqual(["MEDIUM"]);
    expect(within(panel).getByRole("checkbox", { name: "Medium Risk" })).toHaveAttribute("aria-checked", "true");
    expect(screen.getByRole("button", { name: "Risk: 1 selected" })).toBeInTheDocument();
    await user.click(reset);
    expect(filter().riskLevels.size).toBe(3);
    expect(screen.getByRole("dialog")).toBeInTheDocument(); // stays open
    await user.keyboard("{Escape}");

    const categoryPanel = await open(/^Category: All$/);
    // Ids in code-unit order; names from metadata, or made from the id.
    expect(within(categoryPanel).getAllByRole("checkbox").map((c) => c.textContent)).toEqual([
      "Xcode",
      "App Support", // a blank name reads as none
      "Build Tools",
      "Shell",
    ]);
    for (const name of ["Xcode", "Build Tools", "Shell"]) {
      await user.click(within(categoryPanel).getByRole("checkbox", { name }));
    }
    expect([...filter().categories]).toEqual(["app_support_cache"]);
    await user.click(within(categoryPanel).getAllByRole("checkbox")[1]);
    expect([...filter().categories]).toEqual(["app_support_cache"]);
    expect(screen.getByRole("button", { name: "Category: 1 selected" })).toBeInTheDocument();
  });

  it("offers no categories and an inactive Reset when the names never arrived", async () => {
    const { open } = await renderBar({ get_category_metadata: () => Promise.reject("Rules not initialized") });
    const panel = await open(/^Category: All$/);
    expect(within(panel).queryAllByRole("checkbox")).toEqual([]);
    expect(within(panel).getByRole("button", { name: "Reset" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Reset All" })).toBeDisabled();
  });

  it("sets the minimum size from presets and the custom box, which keeps only what was typed", async () => {
    const { user, filter, open } = await renderBar();
    let panel = await open(/^Minimum size: All$/);
    await user.click(within(panel).getByRole("button", { name: "1 GB" }));
    expect(filter().minSize).toBe(1024 * MIB);
    expect(screen.getByRole("button", { name: "Minimum size: 1024 MB" })).toBeInTheDocument();
    expect(within(panel).getByRole("button", { name: "1 GB" })).toHaveAttribute("aria-pressed", "true");

    const box = within(panel).getByRole("spinbutton", { name: "Custom minimum size" });
    expect(box).toHaveAttribute("placeholder", "Custom");
    await user.type(box, "5");
    expect(screen.getByRole("button", { name: "Minimum size: 5 MB" })).toBeInTheDocument();
    await user.click(within(panel).getByRole("button", { name: "10 MB" }));
    expect(filter().minSize).toBe(10 * MIB);
    expect(box).toHaveValue(5);

    await user.clear(box);
    expect(filter().minSize).toBe(10 * MIB); // empty text changes nothing
    await user.type(box, "2.9");
    expect(filter().minSize).toBe(2 * MIB);
    await user.click(within(panel).getByRole("button", { name: "Reset" }));
    expect(filter().minSize).toBe(0);
    expect(box).toHaveValue(2.9);
    expect(within(panel).getByRole("button", { name: "Reset" })).toBeDisabled();

    await user.keyboard("{Escape}");
    panel = await open(/^Minimum size: All$/);
    const fresh = within(panel).getByRole("spinbutton", { name: "Custom minimum size" });
    expect(fresh).toHaveValue(null);

    // A number too large to hold in bytes becomes the largest one, in the box and on the trigger alike.
    await user.type(fresh, "1e308");
    expect(fresh).toHaveValue(8589934591);
    expect(screen.getByRole("button", { name: "Minimum size: 8589934591 MB" })).toBeInTheDocument();
  });

  it("Reset All is active once any member differs and restores every default", async () => {
    const { user, filter, open } = await renderBar();
    const resetAll = screen.getByRole("button", { name: "Reset All" });
    expect(resetAll).toBeDisabled();

    const cases: [RegExp, string][] = [
      [/^Group:/, "Category"],
      [/^Sort:/, "Path (A-Z)"],
      [/^Minimum size:/, "100 MB"],
    ];
    for (const [trigger, entry] of cases) {
      const panel = await open(trigger);
      await user.click(within(panel).getByRole("button", { name: entry }));
      if (screen.queryByRole("dialog")) await user.keyboard("{Escape}");
      expect(resetAll).toBeEnabled();
      await user.click(resetAll);
      expect(resetAll).toBeDisabled();
    }

    const panel = await open(/^Category:/);
    await user.click(within(panel).getByRole("checkbox", { name: "Shell" }));
    await user.keyboard("{Escape}");
    expect(resetAll).toBeEnabled();
    await user.click(resetAll);
    await waitFor(() => expect(resetAll).toBeDisabled());
    expect(filter()).toMatchObject({ groupBy: "risk", sortBy: "size-desc", minSize: 0 });
    expect(filter().categories.size).toBe(4);
    expect(filter().riskLevels.size).toBe(3);
  });
});
