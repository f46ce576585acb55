import type { ScanEvent } from "./types";

/** The display-frame clock; tests pass a fake one. */
export interface FrameScheduler {
  request(callback: () => void): number;
  cancel(handle: number): void;
}

export const animationFrames: FrameScheduler = {
  request: (callback) => window.requestAnimationFrame(() => callback()),
  cancel: (handle) => window.cancelAnimationFrame(handle),
};

type FoundEvent = Extract<ScanEvent, { type: "found" }>;
type SizeEvent = Extract<ScanEvent, { type: "sizeCalculated" }>;
type SearchingEvent = Extract<ScanEvent, { type: "searching" }>;

/**
 * Holds the flood of scan progress messages and applies them at most once per
 * display frame: all queued "found" messages, then all "sizeCalculated" ones,
 * then the latest "searching" one. Other messages are applied at once, after
 * everything held.
 */
export class ScanEventBatcher {
  private searching: SearchingEvent | null = null;
  private found: FoundEvent[] = [];
  private sized: SizeEvent[] = [];
  private frame: number | null = null;

  /**
   * `apply` applies one message; `applyMany`, when given, applies a frame's
   * messages in one step (same order, same result).
   */
  constructor(
    private readonly apply: (event: ScanEvent) => void,
    private readonly applyMany?: (events: ScanEvent[]) => void,
    private readonly frames: FrameScheduler = animationFrames,
  ) {}

  push = (event: ScanEvent): void => {
    switch (event.type) {
      case "searching":
        this.searching = event;
        break;
      case "found":
        this.found.push(event);
        break;
      case "sizeCalculated":
        this.sized.push(event);
        break;
      default:
        this.flush();
        this.apply(event);
        return;
    }
    if (this.frame === null) {
      this.frame = this.frames.request(this.step);
    }
  };

  /** Applies everything held now. */
  flush = (): void => {
    this.step();
  };

  /** Withdraws a pending frame request; held messages stay held. */
  cancel = (): void => {
    if (this.frame !== null) {
      this.frames.cancel(this.frame);
      this.frame = null;
    }
  };

  private step = (): void => {
    if (this.frame !== null) {
      this.frames.cancel(this.frame);
      this.frame = null;
    }
    const batch: ScanEvent[] = [...this.found, ...this.sized];
    if (this.searching) batch.push(this.searching);
    this.found = [];
    this.sized = [];
    this.searching = null;
    if (batch.length === 0) return;
    if (this.applyMany) {
      this.applyMany(batch);
    } else {
      batch.forEach((event) => this.apply(event));
    }
  };
}
