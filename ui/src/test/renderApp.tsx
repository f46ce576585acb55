import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { Mock } from "vitest";
import { App } from "../App";
import { installBackend, type Handlers } from "./fakeBackend";

/** Renders the whole page over the fake back end and waits for start-up. */
export async function renderApp(invokeMock: Mock, handlers: Handlers = {}, store: Record<string, unknown> = {}) {
  const backend = installBackend(invokeMock, handlers, store);
  const user = userEvent.setup();
  const view = render(<App />);
  await screen.findByRole("button", { name: "Scan" });
  return { backend, user, view };
}
