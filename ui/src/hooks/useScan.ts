import { useCallback, useRef } from "react";
import { flushSync } from "react-dom";
import { resetAllowedPaths, scan } from "../lib/commands";
import { resultIndex } from "../lib/resultIndex";
import { ScanEventBatcher } from "../lib/scanEventBatcher";
import { useApp } from "../state/AppContext";

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** The scan flow: clears the previous state, then runs one scan with live progress. */
export function useScan() {
  const {
    scanning,
    scanState,
    projectDirectories,
    setScanning,
    setError,
    setSelected,
    setScanResult,
    resetScanState,
    dispatchScanEvent,
    dispatchScanEvents,
  } = useApp();
  const running = useRef(false);
  // Messages of an earlier scan that arrive once the next one has begun are not applied.
  const current = useRef<ScanEventBatcher | null>(null);

  const runScan = useCallback(async () => {
    if (running.current) return;
    running.current = true;
    setScanning(true);
    setError(null);
    setSelected(new Set());
    current.current = null;
    resetScanState();
    let batcher: ScanEventBatcher | null = null;
    try {
      await resetAllowedPaths();
      const own = (): boolean => current.current === batcher;
      // A frame's batch is drawn within that frame: one commit per frame step.
      batcher = new ScanEventBatcher(
        (event) => {
          if (own()) dispatchScanEvent(event);
        },
        (events) => {
          if (own()) flushSync(() => dispatchScanEvents(events));
        },
      );
      current.current = batcher;
      const result = await scan(batcher.push, projectDirectories);
      batcher.flush();
      // The answer was parsed in short tasks of its own; the tree of a large
      // result is built in the next one and the list drawn in another, so
      // that none of them holds the page for long.
      await nextTask();
      resultIndex(result);
      await nextTask();
      setScanResult(result);
    } catch (reason) {
      setError(String(reason));
    } finally {
      batcher?.cancel();
      setScanning(false);
      running.current = false;
    }
  }, [
    projectDirectories,
    setScanning,
    setError,
    setSelected,
    setScanResult,
    resetScanState,
    dispatchScanEvent,
    dispatchScanEvents,
  ]);

  return { runScan, scanning, scanState };
}
