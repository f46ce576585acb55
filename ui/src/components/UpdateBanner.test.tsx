import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { invoke } from "../lib/ipc";
import { deferred } from "../test/fakeBackend";
import { renderApp } from "../test/renderApp";
import { UpdateBanner } from "./UpdateBanner";

vi.mock("../lib/ipc");

const invokeMock = vi.mocked(invoke);

beforeEach(() => {
  invokeMock.mockReset();
});

describe("UpdateBanner", () => {
  it("offers the version with Update and a dismiss button", async () => {
    const onUpdate = vi.fn();
    const onDismiss = vi.fn();
    const user = userEvent.setup();
    render(<UpdateBanner version="0.2.0" downloading={false} onUpdate={onUpdate} onDismiss={onDismiss} />);
    expect(screen.getByText("Kestrune 0.2.0 is available.")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Update" }));
    expect(onUpdate).toHaveBeenCalledTimes(1);
    await user.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(onDismiss).toHaveBeenCalledTimes(1);
  });

  it("reads Downloading..., is disabled and cannot be closed while downloading", () => {
    render(<UpdateBanner version="0.2.0" downloading={true} onUpdate={() => {}} onDismiss={() => {}} />);
    expect(screen.getByRole("button", { name: "Downloading..." })).toBeDisabled();
    expect(screen.queryByRole("button", { name: "Dismiss" })).not.toBeInTheDocument();
  });
});

describe("update notice in the main view", () => {
  const update = { rid: 3, currentVersion: "0.1.0", version: "0.2.0", date: null, body: null, rawJson: {} };

  it("checks once after start-up and shows the offer above the error banner", async () => {
    const { backend } = await renderApp(invokeMock, {
      init_rules: () => Promise.reject("Failed to read rules file: missing"),
      "plugin:updater|check": () => update,
    });
    const banner = await screen.findByRole("status");
    expect(banner).toHaveTextContent("Kestrune 0.2.0 is available.");
    // Directly under the header, before the error banner.
    expect(banner.previousElementSibling?.tagName).toBe("HEADER");
    expect(banner.nextElementSibling).toBe(screen.getByRole("alert"));
    expect(backend.commands().filter((cmd) => cmd === "plugin:updater|check")).toHaveLength(1);
  });

  it.each([
    ["answers null", () => null],
    ["fails", () => Promise.reject("update endpoint did not respond with a successful status code")],
  ])("shows nothing when the check %s", async (_name, check) => {
    const { backend } = await renderApp(invokeMock, { "plugin:updater|check": check });
    await waitFor(() => expect(backend.commands()).toContain("plugin:updater|check"));
    await Promise.resolve();
    expect(screen.queryByRole("status")).not.toBeInTheDocument();
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
  });

  it("returns to Update after a failed installation, and restarts after a good one", async () => {
    let install = deferred<null>();
    const { backend, user } = await renderApp(invokeMock, {
      "plugin:updater|check": () => update,
      "plugin:updater|download_and_install": () => install.promise,
      "plugin:process|restart": () => new Promise(() => {}),
    });
    const banner = await screen.findByRole("status");
    await user.click(within(banner).getByRole("button", { name: "Update" }));
    expect(within(banner).getByRole("button", { name: "Downloading..." })).toBeDisabled();
    expect(within(banner).queryByRole("button", { name: "Dismiss" })).not.toBeInTheDocument();

    install.reject("the signature does not match the archive");
    expect(await within(banner).findByRole("button", { name: "Update" })).toBeEnabled();
    // The reason stays in the banner; the error banner is for the page's own work.
    expect(banner).toHaveTextContent("The update could not be installed: the signature does not match the archive");
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
    expect(backend.commands()).not.toContain("plugin:process|restart");

    install = deferred<null>();
    await user.click(within(banner).getByRole("button", { name: "Update" }));
    expect(banner).not.toHaveTextContent("could not be installed");
    install.resolve(null);
    await waitFor(() => expect(backend.commands()).toContain("plugin:process|restart"));
    expect(backend.argsOf("plugin:updater|download_and_install").map((args) => args.rid)).toEqual([3, 3]);
  });

  it("hides the banner when dismissed", async () => {
    const { user } = await renderApp(invokeMock, { "plugin:updater|check": () => update });
    const banner = await screen.findByRole("status");
    await user.click(within(banner).getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByRole("status")).not.toBeInTheDocument();
  });
});
