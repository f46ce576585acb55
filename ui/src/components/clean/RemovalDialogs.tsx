import { useEffect, useMemo, useRef, useState, type RefObject } from "react";
import { useCovered } from "../../hooks/useSelection";
import { removalPreview } from "../../lib/removalPreview";
import { resultIndex } from "../../lib/resultIndex";
import { selectionTotals } from "../../lib/selection";
import type { CleanResult } from "../../lib/types";
import type { useClean } from "../../hooks/useClean";
import { useApp } from "../../state/AppContext";
import { ConfirmDialog } from "./ConfirmDialog";
import { ElevationDialog } from "./ElevationDialog";
import { ResultDialog } from "./ResultDialog";

export interface RemovalDialogsProps {
  removal: ReturnType<typeof useClean>;
  confirmOpen: boolean;
  onConfirmClose: () => void;
  /** Called with the final result once a removal has run. */
  onFinished: (result: CleanResult) => void;
  resultOpen: boolean;
  result: CleanResult | null;
  onResultClose: () => void;
  /** The button that opened the confirmation, focused again when it is cancelled. */
  openerRef: RefObject<HTMLElement>;
  /** Focused once a removal has ended. */
  afterRemovalRef: RefObject<HTMLElement>;
}

/** The confirmation, administrator and result dialogs of a removal. */
export function RemovalDialogs({
  removal,
  confirmOpen,
  onConfirmClose,
  onFinished,
  resultOpen,
  result,
  onResultClose,
  openerRef,
  afterRemovalRef,
}: RemovalDialogsProps) {
  const { locations, filteredLocations, scanResult } = useApp();
  const covered = useCovered();
  const totals = useMemo(() => selectionTotals(locations, covered), [locations, covered]);
  // Worked out only while the confirmation is open.
  const preview = useMemo(
    () => (confirmOpen ? removalPreview(locations, covered, filteredLocations, resultIndex(scanResult)) : null),
    [confirmOpen, locations, covered, filteredLocations, scanResult],
  );

  // After "Delete" the focus belongs to the removal's dialogs until the
  // removal has ended; it then goes to the scan button, which may first have
  // to be enabled again.
  const confirmed = useRef(false);
  const [focusWhenIdle, setFocusWhenIdle] = useState(false);
  const focusAfterRemoval = () => afterRemovalRef.current?.focus();
  useEffect(() => {
    if (!focusWhenIdle || removal.cleaning) return;
    setFocusWhenIdle(false);
    afterRemovalRef.current?.focus();
  }, [focusWhenIdle, removal.cleaning, afterRemovalRef]);

  const confirm = async () => {
    confirmed.current = true;
    onConfirmClose();
    const final = await removal.runClean();
    if (final !== null) onFinished(final);
    else setFocusWhenIdle(true);
  };

  return (
    <>
      <ConfirmDialog
        open={confirmOpen}
        count={totals.count}
        size={totals.size}
        preview={preview}
        onCancel={onConfirmClose}
        onConfirm={() => void confirm()}
        restoreFocus={() => {
          if (confirmed.current) confirmed.current = false;
          else openerRef.current?.focus();
        }}
      />
      <ElevationDialog
        open={removal.showElevation}
        paths={removal.elevationPaths}
        onGrant={() => void removal.grantElevation()}
        onSkip={removal.skipElevation}
      />
      <ResultDialog open={resultOpen} result={result} onClose={onResultClose} restoreFocus={focusAfterRemoval} />
    </>
  );
}
