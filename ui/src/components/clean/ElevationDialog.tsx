import { Lock } from "lucide-react";
import { useRef } from "react";
import { PathText } from "../common/PathText";
import { buttonStyles, Modal } from "./Modal";
import { VirtualLines } from "./VirtualLines";

export interface ElevationDialogProps {
  open: boolean;
  paths: string[];
  onGrant: () => void;
  onSkip: () => void;
}

const LINE_HEIGHT = 20;
/** 10 rem. */
const MAX_HEIGHT = 160;

/** Offers to retry removals that failed for lack of permission. */
export function ElevationDialog({ open, paths, onGrant, onSkip }: ElevationDialogProps) {
  const n = paths.length;
  // Enter right after opening skips rather than asks for a password.
  const skipRef = useRef<HTMLButtonElement>(null);
  return (
    <Modal
      open={open}
      onDismiss={onSkip}
      initialFocus={skipRef}
      title={
        <>
          <Lock className="h-5 w-5 text-amber-500" aria-hidden="true" />
          Administrator access needed
        </>
      }
      description={`${n} ${n === 1 ? "item" : "items"} couldn't be deleted due to insufficient permissions. Grant administrator access to retry?`}
      actions={
        <>
          <button type="button" ref={skipRef} className={buttonStyles.borderless} onClick={onSkip}>
            Skip
          </button>
          <button type="button" className={buttonStyles.amber} onClick={onGrant}>
            Grant Access
          </button>
        </>
      }
    >
      {n > 0 && (
        <VirtualLines
          count={n}
          lineHeight={LINE_HEIGHT}
          maxHeight={MAX_HEIGHT}
          label="Paths to retry as administrator"
          renderLine={(index) => (
            <PathText path={paths[index]} className="text-xs leading-5 text-gray-700 dark:text-gray-300" />
          )}
        />
      )}
    </Modal>
  );
}
