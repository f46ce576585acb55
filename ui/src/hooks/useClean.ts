import { useCallback, useRef, useState } from "react";
import {
  appendResult,
  elevationCandidates,
  elevationTargets,
  emptyCleanResult,
  MANAGED_PREFIX,
  mergeElevated,
  planClean,
  removedLocationPaths,
  withDistinctFailures,
  withoutLocations,
} from "../lib/cleanPlan";
import { clean, cleanElevated, cleanManaged } from "../lib/commands";
import type { CleanResult } from "../lib/types";
import { useApp } from "../state/AppContext";

type Decision = (answer: CleanResult | null) => void;

/** The removal flow: ordinary paths, managed caches, then the administrator step. */
export function useClean() {
  const { selected, scanResult, cleaning, setCleaning, setError, setScanResult, setSelected } = useApp();
  const [elevationPaths, setElevationPaths] = useState<string[]>([]);
  const [showElevation, setShowElevation] = useState(false);
  const pending = useRef<{ paths: string[]; decide: Decision } | null>(null);

  const runClean = useCallback(async (): Promise<CleanResult | null> => {
    if (selected.size === 0) return null;
    setCleaning(true);
    setError(null);
    try {
      const scan = scanResult;
      const plan = planClean(selected, scan.locations);

      let running = emptyCleanResult();
      if (plan.ordinary.length > 0) {
        try {
          running = await clean(plan.ordinary);
        } catch (reason) {
          setError(String(reason));
          return null;
        }
      }

      for (const { strategy, options } of plan.managed) {
        try {
          running = appendResult(running, await cleanManaged(strategy, options));
        } catch (reason) {
          running = { ...running, failed: [...running.failed, [`${MANAGED_PREFIX}${strategy}`, String(reason)]] };
        }
      }

      running = withDistinctFailures(running);
      let final = running;
      const candidates = elevationCandidates(running);
      if (candidates.length > 0) {
        // The dialog names what failed; the retry asks for the locations they belong to.
        const targets = elevationTargets(candidates, scan.locations, plan.ordinary);
        const answer = await new Promise<CleanResult | null>((decide) => {
          pending.current = { paths: targets.paths, decide };
          setElevationPaths(candidates);
          setShowElevation(true);
        });
        if (answer !== null) final = mergeElevated(running, targets.askedFor, answer);
      }

      const gone = removedLocationPaths(scan, plan.ordinary, final);
      setScanResult((previous) => withoutLocations(previous, gone));
      setSelected(new Set());
      return final;
    } finally {
      setCleaning(false);
    }
  }, [selected, scanResult, setCleaning, setError, setScanResult, setSelected]);

  const takePending = () => {
    const decision = pending.current;
    pending.current = null;
    setShowElevation(false);
    setElevationPaths([]);
    return decision;
  };

  const grantElevation = useCallback(async () => {
    const decision = takePending();
    if (decision === null) return;
    let answer: CleanResult | null = null;
    try {
      answer = await cleanElevated(decision.paths);
    } catch (reason) {
      setError(String(reason));
    }
    decision.decide(answer);
  }, [setError]);

  const skipElevation = useCallback(() => {
    takePending()?.decide(null);
  }, []);

  return {
    runClean,
    cleaning,
    selectedCount: selected.size,
    showElevation,
    elevationPaths,
    grantElevation,
    skipElevation,
  };
}
