import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { loc } from "../../lib/fixtures";
import { invoke } from "../../lib/ipc";
import type { ScanResult } from "../../lib/types";
import { renderScanned, setUpResultsPage, summary } from "./resultsTestKit";

vi.mock("../../lib/ipc");

const invokeMock = vi.mocked(invoke);
setUpResultsPage(invokeMock);

const MB = 1048576;

// A recursive root with two nested locations and an uncovered remainder, a
// root whose only child is the remainder, a plain location and an empty one.
const result: ScanResult = {
  locations: [
    loc("/home/u/Library/Caches", { name: "User Caches", size: 100 * MB, risk: "LOW", category: "dev", preserveRoot: true }),
    loc("/home/u/Library/Caches/npm", { name: "npm", size: 60 * MB, risk: "LOW", category: "dev" }),
    loc("/home/u/Library/Caches/pip", { name: "pip", size: 30 * MB, risk: "MEDIUM", category: "dev" }),
    loc("/Library/Caches/system", { name: "System", size: 20 * MB, risk: "HIGH", category: "browser", requiresElevation: true, description: "System caches" }),
    loc("/home/u/Derived", { name: "Derived", size: 15 * MB, risk: "LOW", category: "dev" }),
    loc("/home/u/empty", { name: "Empty", size: 0, risk: "LOW", category: "dev" }),
  ],
  parentMap: { "/home/u/Library/Caches/npm": "/home/u/Library/Caches", "/home/u/Library/Caches/pip": "/home/u/Library/Caches" },
  otherSizes: { "/home/u/Library/Caches": 10 * MB, "/home/u/Derived": 15 * MB },
};

const rowNames = () => [...document.querySelectorAll("[data-path]")].map((row) => row.getAttribute("data-path"));

describe("LocationList", () => {
  it("groups by risk with badges, counts and sizes, showing only top-level rows", async () => {
    await renderScanned(invokeMock, result);
    const headers = [...document.querySelectorAll("[data-group]")];
    expect(headers.map((h) => h.getAttribute("data-group"))).toEqual(["HIGH", "LOW"]);
    // MEDIUM holds only a nested location, so it has no header; LOW counts the nested npm.
    expect(headers[0]).toHaveTextContent("High Risk1 items20.00 MB");
    expect(headers[1]).toHaveTextContent("Low Risk3 items175.00 MB");
    expect(rowNames()).toEqual(["/Library/Caches/system", "/home/u/Library/Caches", "/home/u/Derived"]);
    const system = document.querySelector('[data-path="/Library/Caches/system"]') as HTMLElement;
    expect(within(system).getByRole("img", { name: "Requires administrator access to delete" })).toBeInTheDocument();
    expect(within(system).getByTitle("Reveal /Library/Caches/system")).toBeInTheDocument();
    expect(within(system).getByText("System caches")).toBeInTheDocument();
    expect(within(system).queryByText("High Risk")).not.toBeInTheDocument(); // grouped by risk: no row badge
    expect(summary()).toBe("0 selected (0.00 B) / 5 shown / 6 total (225.00 MB)");
  });

  it("expands a parent into its children and the [uncategorized] remainder, whatever the filters say", async () => {
    const { user } = await renderScanned(invokeMock, result);
    await user.click(screen.getByRole("button", { name: "Expand User Caches" }));
    expect(rowNames()).toEqual([
      "/Library/Caches/system",
      "/home/u/Library/Caches",
      "/home/u/Library/Caches/npm",
      "/home/u/Library/Caches/pip",
      "/home/u/Library/Caches/__uncategorized__",
      "/home/u/Derived",
    ]);
    const remainder = document.querySelector('[data-path="/home/u/Library/Caches/__uncategorized__"]') as HTMLElement;
    expect(remainder).toHaveTextContent("[uncategorized]");
    expect(within(remainder).queryByRole("checkbox")).not.toBeInTheDocument();
    expect(within(remainder).queryByTitle(/^Reveal/)).not.toBeInTheDocument();
  });

  const box = (name: string) => screen.getByRole("checkbox", { name: new RegExp(`^Select ${name} \\(/`) });
  const state = (name: string) => box(name).getAttribute("data-state");
  const lowGroup = () => screen.getByRole("checkbox", { name: "Select all in Low Risk" });

  it("names each checkbox by the row's path and the group's visible label", async () => {
    await renderScanned(invokeMock, result);
    expect(screen.getByRole("checkbox", { name: "Select Derived (/home/u/Derived)" })).toBeInTheDocument();
    expect(screen.getByRole("checkbox", { name: "Select all in High Risk" })).toBeInTheDocument();
  });

  it("shows every row a removal would take as ticked, and the footer and header count them", async () => {
    const { user } = await renderScanned(invokeMock, result);
    await user.click(box("User Caches"));
    expect(summary()).toBe("2 selected (90.00 MB) / 5 shown / 6 total (225.00 MB)");
    expect(lowGroup()).toHaveAttribute("data-state", "indeterminate");

    // The group selects the parent's own path: every nested row shows ticked and counts.
    await user.click(lowGroup());
    await user.click(screen.getByRole("button", { name: "Expand User Caches" }));
    expect(summary()).toBe("4 selected (205.00 MB) / 5 shown / 6 total (225.00 MB)");
    expect([state("User Caches"), state("npm"), state("pip"), state("Derived")]).toEqual(["checked", "checked", "checked", "checked"]);
    expect(lowGroup()).toHaveAttribute("data-state", "checked");

    // Unticking a nested row splits the parent: the rest stays ticked, the row does not.
    await user.click(box("pip"));
    expect([state("User Caches"), state("npm"), state("pip")]).toEqual(["indeterminate", "checked", "unchecked"]);
    expect(summary()).toBe("2 selected (75.00 MB) / 5 shown / 6 total (225.00 MB)");
    expect(lowGroup()).toHaveAttribute("data-state", "indeterminate");

    await user.click(screen.getByRole("button", { name: "Select All" }));
    expect(summary()).toBe("6 selected (225.00 MB) / 5 shown / 6 total (225.00 MB)");
    await user.click(box("User Caches"));
    expect([state("User Caches"), state("npm"), state("pip")]).toEqual(["unchecked", "unchecked", "unchecked"]);
    expect(summary()).toBe("3 selected (35.00 MB) / 5 shown / 6 total (225.00 MB)");
    await user.click(screen.getByRole("button", { name: "Select All" }));
    await user.click(screen.getByRole("button", { name: "Deselect All" }));
    expect(summary()).toMatch(/^0 selected/);
    expect(screen.getByRole("button", { name: "Clean 0 items" })).toBeDisabled();
  });

  it("never shows a header ticked while one of its rows is partly ticked", async () => {
    const { user } = await renderScanned(invokeMock, result);
    await user.click(screen.getByRole("button", { name: "Group: Risk" }));
    await user.click(screen.getByRole("button", { name: "Name" }));
    await user.click(screen.getByRole("checkbox", { name: "Select all in User Caches" }));
    expect(state("User Caches")).toBe("checked");
    expect(screen.getByRole("checkbox", { name: "Select all in User Caches" })).toHaveAttribute("data-state", "checked");
    await user.click(screen.getByRole("button", { name: "Expand User Caches" }));
    await user.click(box("npm"));
    // The group holds the parent alone, which is no longer removed as a whole.
    expect(state("User Caches")).toBe("indeterminate");
    expect(screen.getByRole("checkbox", { name: "Select all in User Caches" })).toHaveAttribute("data-state", "unchecked");
  });

  it("collapses a group from its header and keeps selections that filters hide", async () => {
    const { user } = await renderScanned(invokeMock, result);
    await user.click(box("System"));
    await user.click(screen.getByText("High Risk"));
    expect(rowNames()).not.toContain("/Library/Caches/system");
    expect(screen.getByRole("button", { name: "Expand High Risk" })).toHaveAttribute("aria-expanded", "false");

    await user.click(screen.getByRole("button", { name: "Risk: All" }));
    await user.click(screen.getByRole("checkbox", { name: "High Risk" }));
    await user.keyboard("{Escape}");
    expect(document.querySelector('[data-group="HIGH"]')).toBeNull();
    expect(summary()).toBe("1 selected (20.00 MB) / 4 shown / 6 total (225.00 MB)");
  });

  it("says so when no location passes the filters", async () => {
    const { user } = await renderScanned(invokeMock, result);
    await user.click(screen.getByRole("button", { name: "Minimum size: All" }));
    await user.type(screen.getByRole("spinbutton", { name: "Custom minimum size" }), "500");
    expect(screen.getByText("No items match the current filters")).toBeInTheDocument();
  });

  it("draws only the rows in view plus five beyond", async () => {
    const many: ScanResult = {
      locations: Array.from({ length: 2000 }, (_, i) => loc(`/cache/${i}`, { size: 5000 - i, category: "dev" })),
      parentMap: {},
      otherSizes: {},
    };
    await renderScanned(invokeMock, many);
    // 600 px of view: the 52 px header and 10 rows of 56 px reach into view, then 5 more.
    const drawn = rowNames();
    expect(drawn.length).toBeGreaterThanOrEqual(10);
    expect(drawn.length).toBeLessThanOrEqual(17);
    expect(drawn[0]).toBe("/cache/0");
    const inner = screen.getByTestId("location-list").firstElementChild as HTMLElement;
    expect(inner.style.height).toBe(`${16 + 52 + 2000 * 56 + 16}px`);
  });
});

describe("path actions", () => {
  it.each([
    ["a plain path", "/home/u/cache", "/home/u/cache", "/home/u/cache"],
    ["a newline and a tab", "/home/u/a\nb\tc", "/home/u/a\\nb\\tc", "/home/u/a\\nb\\tc"],
    [
      "a long path",
      "/Users/someone/Library/Caches/com.example.app/deep/inner/node_modules",
      "/Users/someone/Library/Caches/com.example.app/deep/inner/node_modules",
      "/Users/.../inner/node_modules",
    ],
  ])("a row's reveal button is named by the whole path and shows it visibly: %s", async (_, path, named, shown) => {
    await renderScanned(invokeMock, { locations: [loc(path, { size: MB, category: "dev" })], parentMap: {}, otherSizes: {} });
    const button = screen.getByRole("button", { name: `Reveal ${named}` });
    expect(button).toHaveTextContent(shown);
    expect(button.textContent).toBe(shown);
  });

  it("reveals the full path and confirms a copy only after the clipboard took it", async () => {
    try {
      let clipboardWorks = false;
      const { user, backend } = await renderScanned(invokeMock, result, {
        "plugin:opener|reveal_item_in_dir": () => null,
        "plugin:clipboard-manager|write_text": () => {
          if (!clipboardWorks) throw "clipboard unavailable";
          return null;
        },
      });
      const row = document.querySelector('[data-path="/home/u/Derived"]') as HTMLElement;
      await user.click(within(row).getByTitle("Reveal /home/u/Derived"));
      expect(backend.argsOf("plugin:opener|reveal_item_in_dir")).toEqual([{ paths: ["/home/u/Derived"] }]);

      await user.click(within(row).getByRole("button", { name: "Copy path" }));
      await waitFor(() => expect(backend.commands()).toContain("plugin:clipboard-manager|write_text"));
      expect(within(row).getByRole("button", { name: "Copy path" })).toBeInTheDocument();

      clipboardWorks = true;
      // Only the confirmation's own timer runs on the fake clock.
      vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
      await act(async () => fireEvent.click(within(row).getByRole("button", { name: "Copy path" })));
      expect(within(row).getByRole("button", { name: "Copied!" })).toBeInTheDocument();
      expect(backend.argsOf("plugin:clipboard-manager|write_text").at(-1)).toEqual({ text: "/home/u/Derived" });
      act(() => void vi.advanceTimersByTime(1900));
      expect(within(row).getByRole("button", { name: "Copied!" })).toBeInTheDocument();
      act(() => void vi.advanceTimersByTime(200));
      expect(within(row).getByRole("button", { name: "Copy path" })).toBeInTheDocument();
    } finally {
      vi.useRealTimers();
    }
  });
});
