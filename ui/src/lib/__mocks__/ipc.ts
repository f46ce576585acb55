// What `vi.mock(".../lib/ipc")` (without a factory) gives a test: the real
// module with `invoke` replaced by a mock, which a test answers with
// installBackend from ../../test/fakeBackend.
import { vi } from "vitest";

const actual = await vi.importActual<typeof import("../ipc")>("../ipc");

export type { InvokeArgs } from "../ipc";
export const Channel = actual.Channel;
export const invoke = vi.fn();
