import { useMemo } from "react";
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
}: RemovalDialogsProps) {
  const { locations, selected } = useApp();
  const totals = useMemo(() => selectionTotals(locations, selected), [locations, selected]);

  const confirm = async () => {
    onConfirmClose();
    const final = await removal.runClean();
    if (final !== null) onFinished(final);
  };

  return (
    <>
      <ConfirmDialog
        open={confirmOpen}
        count={totals.count}
        size={totals.size}
        onCancel={onConfirmClose}
        onConfirm={() => void confirm()}
      />
      <ElevationDialog
        open={removal.showElevation}
        paths={removal.elevationPaths}
        onGrant={() => void removal.grantElevation()}
        onSkip={removal.skipElevation}
      />
      <ResultDialog open={resultOpen} result={result} onClose={onResultClose} />
    </>
  );
}
