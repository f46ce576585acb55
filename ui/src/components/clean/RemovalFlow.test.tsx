import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { loc } from "../../lib/fixtures";
import { invoke } from "../../lib/ipc";
import type { CleanResult, ScanResult } from "../../lib/types";
import { deferred, type Handlers } from "../../test/fakeBackend";
import { renderScanned, setUpResultsPage, summary } from "../results/resultsTestKit";

vi.mock("../../lib/ipc");

const invokeMock = vi.mocked(invoke);
setUpResultsPage(invokeMock);

const KB = 1024;

const scanResult: ScanResult = {
  locations: [
    loc("/c/npm", { name: "npm", size: 400 * KB, category: "dev" }),
    loc("managed://docker/images", { name: "Images", size: 300 * KB, category: "dev", managedStrategy: "docker", managedOptionId: "images" }),
    loc("/c/locked", { name: "Locked", size: 200 * KB, category: "dev", requiresElevation: true }),
    loc("managed://docker/volumes", { name: "Volumes", size: 100 * KB, category: "dev", managedStrategy: "docker", managedOptionId: "volumes" }),
    loc("/c/keep", { name: "Keep", size: 50 * KB, category: "dev" }),
  ],
  parentMap: {},
  otherSizes: {},
};

const answer = (removed: string[], failed: [string, string][] = [], bytesFreed = 0): CleanResult => ({ removed, failed, bytesFreed });

async function scanAndSelect(names: string[], handlers: Handlers) {
  const app = await renderScanned(invokeMock, scanResult, handlers);
  for (const name of names) await app.user.click(screen.getByRole("checkbox", { name: new RegExp(`^Select ${name} \\(`) }));
  return app;
}

async function confirmRemoval(user: Awaited<ReturnType<typeof scanAndSelect>>["user"], count: number) {
  await user.click(screen.getByRole("button", { name: `Clean ${count} items` }));
  const dialog = screen.getByRole("dialog", { name: "Confirm Deletion" });
  await user.click(within(dialog).getByRole("button", { name: "Delete" }));
}

const listed = () => [...document.querySelectorAll("[data-path]")].map((row) => row.getAttribute("data-path"));

describe("confirmation", () => {
  it("states count and size, and Cancel, Escape or a click outside change nothing", async () => {
    const { user, backend } = await scanAndSelect(["npm", "Locked"], {});
    await user.click(screen.getByRole("button", { name: "Clean 2 items" }));
    const dialog = screen.getByRole("dialog", { name: "Confirm Deletion" });
    expect(dialog).toHaveTextContent(
      "Are you sure you want to delete 2 cache locations? This will free approximately 600.00 KB.",
    );
    expect(dialog).toHaveTextContent("This action cannot be undone.");
    await user.click(within(dialog).getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();

    await user.click(screen.getByRole("button", { name: "Clean 2 items" }));
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();

    await user.click(screen.getByRole("button", { name: "Clean 2 items" }));
    await user.click(screen.getByTestId("modal-overlay"));
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();

    await user.click(screen.getByRole("button", { name: "Clean 2 items" }));
    // Keyboard reachable: focus starts on Cancel and Tab moves on to Delete and the list.
    expect(screen.getByRole("button", { name: "Cancel" })).toHaveFocus();
    await user.keyboard("{Tab}");
    expect(screen.getByRole("button", { name: "Delete" })).toHaveFocus();
    await user.keyboard("{Tab}");
    expect(screen.getByRole("list", { name: "Locations to delete" })).toHaveFocus();
    await user.keyboard("{Escape}");
    expect(backend.commands()).not.toContain("clean");
    expect(summary()).toMatch(/^2 selected/);
  });
});

describe("runClean", () => {
  it("removes ordinary paths with clean and managed ones per strategy, then reports and updates the list", async () => {
    const { user, backend } = await scanAndSelect(["Volumes", "npm", "Images"], {
      clean: () => answer(["/c/npm"], [], 400 * KB),
      clean_managed: ({ options }: { options: string[] }) =>
        answer(options.map((o) => `managed://docker/${o}`), [], 400 * KB),
    });
    await confirmRemoval(user, 3);
    const result = await screen.findByRole("dialog", { name: "Cleaning Complete" });
    expect(result).toHaveTextContent("Successfully removed 3 items, freed 800.00 KB");
    expect(result).not.toHaveTextContent("Failed to remove");
    expect(backend.argsOf("clean")).toEqual([expect.objectContaining({ paths: ["/c/npm"], dryRun: false })]);
    expect(backend.argsOf("clean_managed")).toEqual([{ strategy: "docker", options: ["volumes", "images"] }]);
    expect(backend.commands()).not.toContain("clean_elevated");

    await user.click(within(result).getByRole("button", { name: "OK" }));
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    expect(listed()).toEqual(["/c/locked", "/c/keep"]);
    expect(summary()).toBe("0 selected (0.00 B) / 2 shown / 2 total (250.00 KB)");
  });

  it("calls only clean_managed for a selection of managed caches, and lists a failed strategy", async () => {
    const { user, backend } = await scanAndSelect(["Images"], {
      clean_managed: () => Promise.reject("Command failed: docker not found"),
    });
    await confirmRemoval(user, 1);
    const result = await screen.findByRole("dialog", { name: "Cleaning Complete" });
    expect(backend.commands()).not.toContain("clean");
    expect(result).toHaveTextContent("Nothing was removed");
    expect(result).toHaveTextContent("Failed to remove 1 items:");
    expect(within(result).getByRole("listitem")).toHaveTextContent("managed://docker: Command failed: docker not found");
  });

  it("keeps list and selection and shows the banner when clean itself fails", async () => {
    const { user, backend } = await scanAndSelect(["npm", "Images"], {
      clean: () => Promise.reject("Failed to remove: broken channel"),
    });
    await confirmRemoval(user, 2);
    expect(await screen.findByText("Failed to remove: broken channel")).toBeInTheDocument();
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    expect(backend.commands()).not.toContain("clean_managed");
    expect(summary()).toMatch(/^2 selected/);
    expect(listed()).toHaveLength(5);
    expect(screen.getByRole("button", { name: "Clean 2 items" })).toBeEnabled();
  });

  it("shows Cleaning... and blocks scan and removal while it runs", async () => {
    const pending = deferred<CleanResult>();
    const { user } = await scanAndSelect(["npm"], { clean: () => pending.promise });
    await confirmRemoval(user, 1);
    expect(await screen.findByRole("button", { name: "Cleaning..." })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Scan" })).toBeDisabled();
    pending.resolve(answer(["/c/npm"], [], 1));
    await screen.findByRole("dialog", { name: "Cleaning Complete" });
  });
});

describe("focus", () => {
  const scanButton = () => screen.getByRole("button", { name: "Scan" });

  it("goes back to the removal button on Cancel, and to the scan button once a removal has ended", async () => {
    const { user } = await scanAndSelect(["npm", "Keep"], {
      clean: () => answer(["/c/npm"], [["/c/keep", "rm: Permission denied"]], 400 * KB),
      clean_elevated: () => answer(["/c/keep"], [], 50 * KB),
    });
    await user.click(screen.getByRole("button", { name: "Clean 2 items" }));
    await user.keyboard("{Escape}");
    await waitFor(() => expect(screen.getByRole("button", { name: "Clean 2 items" })).toHaveFocus());

    await confirmRemoval(user, 2);
    await user.click(await screen.findByRole("button", { name: "Grant Access" }));
    const result = await screen.findByRole("dialog", { name: "Cleaning Complete" });
    await user.click(within(result).getByRole("button", { name: "OK" }));
    await waitFor(() => expect(scanButton()).toHaveFocus());
  });

  it("goes to the scan button when the removal fails as a whole", async () => {
    const { user } = await scanAndSelect(["npm"], { clean: () => Promise.reject("Failed to remove: broken channel") });
    await confirmRemoval(user, 1);
    expect(await screen.findByText("Failed to remove: broken channel")).toBeInTheDocument();
    await waitFor(() => expect(scanButton()).toHaveFocus());
  });
});

describe("administrator step", () => {
  const handlers = (elevated: Handlers["clean_elevated"]): Handlers => ({
    clean: () =>
      answer(["/c/npm"], [
        ["/c/locked", "rm: PERMISSION DENIED"],
        ["/c/keep", "Directory not empty (os error 39)"],
      ], 400 * KB),
    clean_elevated: elevated,
  });

  it("asks with the failed paths, and Skip lists the permission failures in the result", async () => {
    const { user, backend } = await scanAndSelect(["npm", "Locked", "Keep"], handlers(() => answer([])));
    await confirmRemoval(user, 3);
    const dialog = await screen.findByRole("dialog", { name: "Administrator access needed" });
    expect(dialog).toHaveTextContent("1 item couldn't be deleted due to insufficient permissions. Grant administrator access to retry?");
    expect(within(dialog).getByRole("listitem")).toHaveTextContent("/c/locked");
    expect(screen.getByRole("button", { name: "Cleaning...", hidden: true })).toBeDisabled();

    await user.click(within(dialog).getByRole("button", { name: "Skip" }));
    const result = await screen.findByRole("dialog", { name: "Cleaning Complete" });
    expect(backend.commands()).not.toContain("clean_elevated");
    expect(within(result).getAllByRole("listitem").map((li) => li.textContent)).toEqual([
      "/c/locked: rm: PERMISSION DENIED",
      "/c/keep: Directory not empty (os error 39)",
    ]);
    expect(listed()).toEqual(["managed://docker/images", "/c/locked", "managed://docker/volumes", "/c/keep"]);
  });

  it("Escape skips as well", async () => {
    const { user } = await scanAndSelect(["npm", "Locked"], handlers(() => answer([])));
    await confirmRemoval(user, 2);
    await screen.findByRole("dialog", { name: "Administrator access needed" });
    await user.keyboard("{Escape}");
    expect(await screen.findByRole("dialog", { name: "Cleaning Complete" })).toHaveTextContent("Failed to remove 2 items:");
  });

  it("Grant Access retries the candidates and lists only what still failed", async () => {
    const { user, backend } = await scanAndSelect(
      ["npm", "Locked", "Keep"],
      handlers(() => answer(["/c/locked"], [], 200 * KB)),
    );
    await confirmRemoval(user, 3);
    const dialog = await screen.findByRole("dialog", { name: "Administrator access needed" });
    await user.click(within(dialog).getByRole("button", { name: "Grant Access" }));
    const result = await screen.findByRole("dialog", { name: "Cleaning Complete" });
    expect(backend.argsOf("clean_elevated")).toEqual([{ paths: ["/c/locked"] }]);
    expect(result).toHaveTextContent("Successfully removed 2 items, freed 600.00 KB");
    expect(within(result).getAllByRole("listitem").map((li) => li.textContent)).toEqual([
      "/c/keep: Directory not empty (os error 39)",
    ]);
    expect(listed()).toEqual(["managed://docker/images", "managed://docker/volumes", "/c/keep"]);
  });

  it("a failed elevation shows the banner and still opens the result with the failures", async () => {
    const { user } = await scanAndSelect(["npm", "Locked"], handlers(() => Promise.reject("Elevation failed: User canceled")));
    await confirmRemoval(user, 2);
    await user.click(await screen.findByRole("button", { name: "Grant Access" }));
    const result = await screen.findByRole("dialog", { name: "Cleaning Complete" });
    expect(screen.getByText("Elevation failed: User canceled")).toBeInTheDocument();
    expect(result).toHaveTextContent("/c/locked: rm: PERMISSION DENIED");
    await waitFor(() =>
      expect(listed()).toEqual(["managed://docker/images", "/c/locked", "managed://docker/volumes", "/c/keep"]),
    );
  });
});

describe("locations scanned through a link", () => {
  it("leave the list when the back end reports their canonical paths", async () => {
    const linked: ScanResult = {
      locations: [
        loc("/home/u/proj/node_modules", { size: 3, category: "dev" }),
        loc("/home/u/other/node_modules", { size: 2, category: "dev" }),
      ],
      parentMap: {},
      otherSizes: {},
    };
    const app = await renderScanned(invokeMock, linked, {
      clean: () => answer(["/data/u/proj/node_modules"], [], 3),
    });
    await app.user.click(screen.getByRole("button", { name: "Select All" }));
    await confirmRemoval(app.user, 2);
    await screen.findByRole("dialog", { name: "Cleaning Complete" });
    expect(listed()).toEqual(["/home/u/other/node_modules"]);
  });
});

describe("what the confirmation names", () => {
  it("lists every location to delete, and those the filters hide or that have no row first", async () => {
    const hidden: ScanResult = {
      locations: [
        loc("/h/.m2/repository", { name: "Maven local repository", size: 200 * KB, risk: "HIGH", category: "dev" }),
        loc("/h/.npm", { name: "npm", size: 400 * KB, category: "dev" }),
        loc("/h/.gradle/caches", { name: "Gradle caches", size: 0, category: "dev" }),
      ],
      parentMap: {},
      otherSizes: {},
    };
    const { user } = await renderScanned(invokeMock, hidden);
    await user.click(screen.getByRole("button", { name: "Select All" }));
    await user.click(screen.getByRole("button", { name: "Risk: All" }));
    await user.click(screen.getByRole("checkbox", { name: "High Risk" }));
    await user.keyboard("{Escape}");
    await user.click(screen.getByRole("button", { name: "Clean 3 items" }));
    const dialog = screen.getByRole("dialog", { name: "Confirm Deletion" });
    expect(dialog).toHaveTextContent("Are you sure you want to delete 3 cache locations? This will free approximately 600.00 KB.");
    expect(within(dialog).getByTestId("hidden-notice")).toHaveTextContent(
      "Not shown in the list: 1 hidden by the current filters and 1 with no row in the list.",
    );
    const lines = within(within(dialog).getByRole("list", { name: "Locations to delete" })).getAllByRole("listitem");
    expect(lines.map((line) => line.textContent)).toEqual([
      "Maven local repositoryhidden by filters200.00 KB/h/.m2/repository",
      "Gradle cachesno row0.00 B/h/.gradle/caches",
      "npm400.00 KB/h/.npm",
    ]);
  });
});

describe("after a partial failure", () => {
  const tree: ScanResult = {
    locations: [
      loc("/h/.cache", { name: "User caches", size: 300 * KB, category: "dev", preserveRoot: true }),
      loc("/h/.cache/pip", { name: "pip", size: 200 * KB, category: "dev" }),
      loc("/h/.cache/go", { name: "Go", size: 50 * KB, category: "dev" }),
    ],
    parentMap: { "/h/.cache/pip": "/h/.cache", "/h/.cache/go": "/h/.cache" },
    otherSizes: { "/h/.cache": 50 * KB },
  };

  it("a nested location that failed while its parent left the list gets a row of its own", async () => {
    const { user } = await renderScanned(invokeMock, tree, {
      clean: () => answer(["/h/.cache"], [["/h/.cache/pip", "Directory not empty (os error 39)"]], 100 * KB),
    });
    await user.click(screen.getByRole("checkbox", { name: "Select all in Low Risk" }));
    await confirmRemoval(user, 3);
    const result = await screen.findByRole("dialog", { name: "Cleaning Complete" });
    await user.click(within(result).getByRole("button", { name: "OK" }));
    expect(listed()).toEqual(["/h/.cache/pip"]);
    expect(summary()).toBe("0 selected (0.00 B) / 1 shown / 1 total (200.00 KB)");
  });

  it("Grant Access retries a kept folder for the files in it that failed", async () => {
    const { user, backend } = await renderScanned(invokeMock, tree, {
      clean: () =>
        answer(["/h/.cache/pip", "/h/.cache/go"], [
          ["/h/.cache/a.bin", "Permission denied (os error 13)"],
          ["/h/.cache/b.bin", "Permission denied (os error 13)"],
        ], 250 * KB),
      clean_elevated: () => answer(["/h/.cache"], [], 50 * KB),
    });
    await user.click(screen.getByRole("button", { name: "Select All" }));
    await confirmRemoval(user, 3);
    const dialog = await screen.findByRole("dialog", { name: "Administrator access needed" });
    expect(dialog).toHaveTextContent("2 items couldn't be deleted");
    await user.click(within(dialog).getByRole("button", { name: "Grant Access" }));
    const result = await screen.findByRole("dialog", { name: "Cleaning Complete" });
    expect(backend.argsOf("clean_elevated")).toEqual([{ paths: ["/h/.cache"] }]);
    expect(result).toHaveTextContent("Successfully removed 3 items, freed 300.00 KB");
    expect(result).not.toHaveTextContent("Failed to remove");
    expect(listed()).toEqual([]);
  });

  it("a removal that removed nothing is not reported as a success", async () => {
    const { user } = await renderScanned(invokeMock, tree, {
      clean: () => answer([], [["/h/.cache/go", "Directory not empty (os error 39)"]], 0),
    });
    await user.click(screen.getByRole("checkbox", { name: "Select all in Low Risk" }));
    await confirmRemoval(user, 3);
    const result = await screen.findByRole("dialog", { name: "Cleaning Complete" });
    expect(result).not.toHaveTextContent("Successfully");
    expect(result).toHaveTextContent("Nothing was removed");
  });
});

describe("failed paths in the dialogs", () => {
  const denied = "Permission denied (os error 13)";
  const lines = (dialog: HTMLElement, name: string) =>
    within(within(dialog).getByRole("list", { name })).queryAllByRole("listitem").map((li) => li.textContent);

  it.each([
    ["one path reported twice", [["/c/locked/a", denied], ["/c/locked/a", denied]], ["/c/locked/a"]],
    ["one path in two spellings", [["/c/locked/a", denied], ["/c//locked/./a/", denied], ["/c/locked/b", denied]], ["/c/locked/a", "/c/locked/b"]],
    ["paths that only look alike", [["/c/locked/a", denied], ["/c/locked/a2", denied], ["/c/locked/../a", denied]], ["/c/locked/a", "/c/locked/a2", "/c/locked/../a"]],
  ] as const)("count and list each failed path once: %s", async (_, failed, distinct) => {
    const { user } = await scanAndSelect(["Locked"], { clean: () => answer([], failed.map(([p, m]) => [p, m]), 0) });
    await confirmRemoval(user, 1);
    const dialog = await screen.findByRole("dialog", { name: "Administrator access needed" });
    const n = distinct.length;
    expect(dialog).toHaveTextContent(`${n} ${n === 1 ? "item" : "items"} couldn't be deleted`);
    expect(lines(dialog, "Paths to retry as administrator")).toEqual(distinct);
    await user.click(within(dialog).getByRole("button", { name: "Skip" }));
    const result = await screen.findByRole("dialog", { name: "Cleaning Complete" });
    expect(result).toHaveTextContent(`Failed to remove ${n} items:`);
    expect(lines(result, "Failed paths")).toEqual(distinct.map((path) => `${path}: ${denied}`));
  });

  it("both dialogs list all of 2,000 paths in a scrolling list that draws only the lines in view, and Tab and the keyboard reach and scroll it", async () => {
    const many = Array.from({ length: 2000 }, (_, i): [string, string] => [`/c/locked/f${i}`, denied]);
    const { user } = await scanAndSelect(["Locked"], { clean: () => answer([], many, 0) });
    await confirmRemoval(user, 1);
    for (const [dialogName, listName, leave] of [
      ["Administrator access needed", "Paths to retry as administrator", "Skip"],
      ["Cleaning Complete", "Failed paths", "OK"],
    ]) {
      const dialog = await screen.findByRole("dialog", { name: dialogName });
      expect(dialog).not.toHaveTextContent(/more/);
      const list = within(dialog).getByRole("list", { name: listName });
      const drawn = () => within(list).getAllByRole("listitem");
      expect(drawn().length).toBeGreaterThan(5);
      expect(drawn().length).toBeLessThan(40);
      expect(drawn()[0]).toHaveTextContent("/c/locked/f0");

      // Tab cycles through the dialog's controls and the list.
      let stops = 0;
      while (document.activeElement !== list && stops++ < 4) await user.keyboard("{Tab}");
      expect(list).toHaveFocus();
      // jsdom does not report a scroll by itself, as a browser does.
      const press = async (keys: string) => {
        await user.keyboard(keys);
        fireEvent.scroll(list);
      };
      await press("{End}");
      await waitFor(() => expect(drawn().at(-1)).toHaveTextContent("/c/locked/f1999"));
      await press("{Home}");
      await waitFor(() => expect(drawn()[0]).toHaveTextContent("/c/locked/f0"));
      await user.keyboard("{ArrowDown}{PageDown}");
      expect(list.scrollTop).toBeGreaterThan(0);
      await user.click(within(dialog).getByRole("button", { name: leave }));
    }
  });
});
