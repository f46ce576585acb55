// Helpers for view tests of the results list: a viewport for the virtual list
// in jsdom, and a scan over the fake back end that answers a given result.

import { screen } from "@testing-library/react";
import { afterEach, beforeEach, vi, type Mock } from "vitest";
import type { Handlers } from "../../test/fakeBackend";
import { renderApp } from "../../test/renderApp";
import type { ScanResult } from "../../lib/types";

/** jsdom lays nothing out; give every element a size so the list draws rows. */
export function stubViewport(height = 600, width = 800): () => void {
  const proto = HTMLElement.prototype;
  const saved = {
    clientHeight: Object.getOwnPropertyDescriptor(proto, "clientHeight"),
    clientWidth: Object.getOwnPropertyDescriptor(proto, "clientWidth"),
  };
  Object.defineProperty(proto, "clientHeight", { configurable: true, get: () => height });
  Object.defineProperty(proto, "clientWidth", { configurable: true, get: () => width });
  return () => {
    if (saved.clientHeight) Object.defineProperty(proto, "clientHeight", saved.clientHeight);
    if (saved.clientWidth) Object.defineProperty(proto, "clientWidth", saved.clientWidth);
  };
}

/**
 * Per-test set-up of a whole-page results test: a fresh `invoke` mock and a
 * viewport for the virtual list, given back after each test.
 */
export function setUpResultsPage(invokeMock: Mock) {
  // Whole-page interactions; generous on a loaded machine.
  vi.setConfig({ testTimeout: 20_000 });
  let restoreViewport: () => void = () => {};
  beforeEach(() => {
    invokeMock.mockReset();
    restoreViewport = stubViewport();
  });
  afterEach(() => restoreViewport());
}

/** Renders the page, runs one scan answering `result`, and waits for the list. */
export async function renderScanned(invokeMock: Mock, result: ScanResult, handlers: Handlers = {}) {
  const app = await renderApp(invokeMock, { scan: () => result, ...handlers });
  await app.user.click(screen.getByRole("button", { name: "Scan" }));
  await screen.findByRole("button", { name: /^Clean \d+ items$/ });
  return app;
}

export function summary(): string {
  return screen.getByTestId("selection-summary").textContent ?? "";
}
