// The page's only door to the desktop shell. Every command and plugin call
// goes through `invoke`; progress streams come back on a `Channel`.
//
// Wire form: the page posts `{cmd, args}` to the "ipc" script message handler
// and awaits the reply, the answer's JSON text, which `invoke` parses before
// anything is drawn from it (an answer of many megabytes, a scan's, in several
// short tasks so that the page is not held for long). A
// failed command rejects with an Error whose message is the failure text;
// `invoke` rejects with that plain text (a string), which the page shows
// unchanged. A channel travels inside `args` as `{"__channel__": id}`; the
// shell hands over every message pending for the page at once, in the order
// sent, by calling `window.__KESTRUNE_CHANNEL__(text)` with the JSON text of
// `[[id, message], ...]`.
//
// A command's messages can still be on their way when its answer arrives: the
// answer travels on its own path. The shell has at most one batch with the
// page at a time and gathers whatever is sent meanwhile into the next one, and
// a command sends every message before it answers; so once the answer is in,
// each of its messages is in one of the next two batches at the latest
// (`closeAfterPending`).

import { parseJsonInSlices } from "./slicedJson";

/** Answers longer than this are parsed in slices. */
const SLICED_ANSWER_CHARS = 1 << 20;

interface IpcMessageHandler {
  postMessage(message: { cmd: string; args: unknown }): Promise<unknown>;
}

/** One batch of channel messages: channel id and message, in the order sent. */
export type ChannelBatch = readonly (readonly [number, unknown])[];

declare global {
  interface Window {
    webkit?: { messageHandlers?: { ipc?: IpcMessageHandler } };
    __KESTRUNE_CHANNEL__?: (batch: string) => void;
  }
}

export type InvokeArgs = Record<string, unknown>;

const channels = new Map<number, Channel<unknown>>();
let nextChannelId = 1;

/** Batches handed over so far, and the count at which each ending channel closes. */
let batchesDelivered = 0;
const closing = new Map<Channel<unknown>, number>();

/** Batches that may still hold messages sent before an answer arrived. */
const BATCHES_AFTER_ANSWER = 2;

function deliver(text: string): void {
  try {
    deliverBatch(JSON.parse(text) as ChannelBatch);
  } finally {
    batchesDelivered += 1;
    for (const [channel, at] of closing) if (batchesDelivered >= at) channel.close();
  }
}

function deliverBatch(batch: ChannelBatch): void {
  for (const [id, message] of batch) {
    const channel = channels.get(id);
    if (!channel) continue;
    try {
      channel.onmessage(message);
    } catch (error) {
      // One failing handler does not cost the rest of the batch its delivery.
      setTimeout(() => {
        throw error;
      }, 0);
    }
  }
}

if (typeof window !== "undefined") {
  window.__KESTRUNE_CHANNEL__ = deliver;
}

/** A progress stream from one long command to the page. */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;

  constructor(onmessage?: (message: T) => void) {
    this.id = nextChannelId++;
    this.onmessage = onmessage ?? (() => {});
    channels.set(this.id, this as Channel<unknown>);
  }

  /** Stops delivery to this channel; later messages for its id are dropped. */
  close(): void {
    channels.delete(this.id);
    closing.delete(this as Channel<unknown>);
  }

  /**
   * Closes the channel once every message sent before its command answered has
   * been delivered: call it when the answer (or failure) has arrived.
   */
  closeAfterPending(): void {
    if (channels.has(this.id)) closing.set(this as Channel<unknown>, batchesDelivered + BATCHES_AFTER_ANSWER);
  }

  toJSON(): { __channel__: number } {
    return { __channel__: this.id };
  }
}

function failureText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  if (reason && typeof reason === "object" && "message" in reason) {
    return String((reason as { message: unknown }).message);
  }
  return String(reason);
}

/**
 * Calls one back-end command or shell plugin command. Resolves with the
 * command's answer; rejects with the failure text as a string.
 */
export async function invoke<T>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  const handler = window.webkit?.messageHandlers?.ipc;
  if (!handler) {
    throw "The desktop shell is not available";
  }
  // Through JSON so that a Channel becomes its `{"__channel__": id}` form and
  // nothing that cannot cross the bridge is posted.
  const wireArgs: unknown = JSON.parse(JSON.stringify(args));
  let text: unknown;
  try {
    text = await handler.postMessage({ cmd, args: wireArgs });
  } catch (reason) {
    throw failureText(reason);
  }
  if (typeof text !== "string") throw "JSON error: the shell's answer is not a JSON text";
  try {
    // A large answer (a scan's) is parsed in several short tasks.
    return (text.length > SLICED_ANSWER_CHARS ? await parseJsonInSlices(text) : JSON.parse(text)) as T;
  } catch (reason) {
    throw `JSON error: ${failureText(reason)}`;
  }
}
