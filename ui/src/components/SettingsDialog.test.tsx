import { screen, waitFor, within } from "@testing-library/react";
import { invoke } from "../lib/ipc";
import { deferred } from "../test/fakeBackend";
import { renderApp } from "../test/renderApp";

vi.mock("../lib/ipc");

const invokeMock = vi.mocked(invoke);

beforeEach(() => {
  invokeMock.mockReset();
});

const directories = new Set(["/home/u/work", "/home/u/work/", "/home/u/src"]);
const fsHandlers = (picked: string[] | null) => ({
  "plugin:dialog|open": () => picked,
  "plugin:fs|stat": ({ path }: { path: string }) => ({ isDirectory: directories.has(path), isFile: !directories.has(path) }),
});

async function openSettings(handlers = {}, store: Record<string, unknown> = {}) {
  const app = await renderApp(invokeMock, handlers, store);
  await app.user.click(screen.getByRole("button", { name: "Open settings" }));
  const dialog = screen.getByRole("dialog", { name: "Settings" });
  const rows = () => within(dialog).queryAllByRole("listitem").map((row) => row.textContent);
  return { ...app, dialog, rows };
}

describe("SettingsDialog", () => {
  it("describes the setting and says when no path is configured", async () => {
    const { dialog } = await openSettings();
    expect(within(dialog).getByText("Project Search Paths")).toBeInTheDocument();
    expect(
      within(dialog).getByText(
        "Add root directories containing your projects. Kestrune will search inside these for build artifacts like node_modules, target, and dist folders.",
      ),
    ).toBeInTheDocument();
    expect(within(dialog).getByText("No search paths configured")).toBeInTheDocument();
  });

  it("adds picked directories in order, skipping files and ones already listed, and stores the list", async () => {
    const { user, dialog, rows, backend } = await openSettings(
      fsHandlers(["/home/u/src", "/home/u/notes.txt", "/home/u/work", "/home/u/work/"]),
      { projectDirectories: ["/home/u/work"] },
    );
    await user.click(within(dialog).getByRole("button", { name: "Add Folder" }));
    await waitFor(() => expect(rows()).toEqual(["/home/u/work", "/home/u/src", "/home/u/work/"]));
    expect(backend.store.get("projectDirectories")).toEqual(["/home/u/work", "/home/u/src", "/home/u/work/"]);
    expect(backend.commands().filter((cmd) => cmd === "plugin:store|save")).toHaveLength(2);
    expect(within(dialog).queryByRole("alert")).not.toBeInTheDocument();
  });

  it("does nothing when the picker is cancelled", async () => {
    const { user, dialog, backend } = await openSettings(fsHandlers(null));
    await user.click(within(dialog).getByRole("button", { name: "Add Folder" }));
    await waitFor(() => expect(backend.commands()).toContain("plugin:dialog|open"));
    expect(backend.commands()).not.toContain("plugin:fs|stat");
    expect(within(dialog).getByText("No search paths configured")).toBeInTheDocument();
  });

  it("stops at the first failure, keeps what was added before, and keeps the error until the next Add Folder", async () => {
    const secondPick = deferred<string[] | null>();
    const picks: unknown[] = [["/home/u/src", "/forbidden", "/home/u/work"], secondPick.promise];
    const { user, dialog, rows } = await openSettings({
      "plugin:dialog|open": () => picks.shift(),
      "plugin:fs|stat": ({ path }: { path: string }) =>
        path === "/forbidden" ? Promise.reject("forbidden path: /forbidden") : { isDirectory: true },
    });
    await user.click(within(dialog).getByRole("button", { name: "Add Folder" }));
    expect(await within(dialog).findByRole("alert")).toHaveTextContent("forbidden path: /forbidden");
    expect(rows()).toEqual(["/home/u/src"]);

    await user.click(within(dialog).getByRole("button", { name: "Done" }));
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    // The banner is not where settings failures go.
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Open settings" }));
    const reopened = screen.getByRole("dialog", { name: "Settings" });
    expect(within(reopened).getByRole("alert")).toHaveTextContent("forbidden path: /forbidden");

    await user.click(within(reopened).getByRole("button", { name: "Add Folder" }));
    expect(within(reopened).queryByRole("alert")).not.toBeInTheDocument();
    secondPick.resolve(null);
  });

  it("keeps a directory whose storing failed listed, with the failure in the error line", async () => {
    const { user, dialog, rows } = await openSettings({
      ...fsHandlers(["/home/u/src"]),
      "plugin:store|save": () => Promise.reject("Permission denied (os error 13)"),
    });
    await user.click(within(dialog).getByRole("button", { name: "Add Folder" }));
    expect(await within(dialog).findByRole("alert")).toHaveTextContent("Permission denied (os error 13)");
    expect(rows()).toEqual(["/home/u/src"]);
  });

  it("removes a directory once stored; a failed removal keeps it and says so", async () => {
    let saveFails = false;
    const { user, dialog, rows, backend } = await openSettings(
      {
        "plugin:store|save": () => (saveFails ? Promise.reject("disk full") : null),
        "plugin:fs|stat": () => ({ isDirectory: true, isFile: false }),
      },
      { projectDirectories: ["/a", "/b"] },
    );
    const removeButtons = () => within(dialog).getAllByRole("button", { name: /^Remove directory / });
    // Each button is named by its folder.
    expect(removeButtons().map((button) => button.getAttribute("aria-label"))).toEqual(["Remove directory /a", "Remove directory /b"]);
    saveFails = true;
    await user.click(removeButtons()[0]);
    expect(await within(dialog).findByRole("alert")).toHaveTextContent("Failed to remove: disk full");
    expect(rows()).toEqual(["/a", "/b"]);

    saveFails = false;
    await user.click(removeButtons()[0]);
    await waitFor(() => expect(rows()).toEqual(["/b"]));
    expect(backend.store.get("projectDirectories")).toEqual(["/b"]);
    // A successful removal leaves the error line as it was.
    expect(within(dialog).getByRole("alert")).toHaveTextContent("Failed to remove: disk full");

    await user.click(removeButtons()[0]);
    expect(await within(dialog).findByText("No search paths configured")).toBeInTheDocument();
    expect(backend.store.get("projectDirectories")).toEqual([]);
  });

  it("closes with Escape or Done, giving the focus back to the settings button", async () => {
    const { user, dialog } = await openSettings();
    const opener = screen.getByRole("button", { name: "Open settings", hidden: true });
    await user.click(within(dialog).getByRole("button", { name: "Done" }));
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    await waitFor(() => expect(opener).toHaveFocus());

    await user.click(opener);
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    await waitFor(() => expect(opener).toHaveFocus());
  });

  it("opens with the focus on Add Folder, and marks a stored folder that no longer exists", async () => {
    const { dialog, user, backend } = await openSettings(
      {
        ...fsHandlers(null),
        "plugin:fs|stat": ({ path }: { path: string }) =>
          path === "/home/u/work"
            ? { isDirectory: true, isFile: false }
            : path === "/home/u/gone"
              ? Promise.reject(`failed to get metadata of path: ${path}: No such file or directory (os error 2)`)
              : Promise.reject(`forbidden path: ${path}`),
      },
      { projectDirectories: ["/home/u/work", "/home/u/gone", "/home/u/unknown"] },
    );
    expect(within(dialog).getByRole("button", { name: "Add Folder" })).toHaveFocus();
    // The page's one modal, stacked over the page like the removal dialogs.
    expect(screen.getByTestId("modal-overlay")).toHaveClass("z-40");
    expect(dialog).toHaveClass("z-50");
    await user.keyboard("{Enter}");
    expect(backend.commands()).not.toContain("plugin:store|set");
    expect(await within(dialog).findByText("Missing")).toBeInTheDocument();
    const rows = within(dialog).getAllByRole("listitem");
    expect(rows.map((row) => row.textContent)).toEqual(["/home/u/work", "/home/u/goneMissing", "/home/u/unknown"]);
  });
});
