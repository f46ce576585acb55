import { Lock } from "lucide-react";
import { buttonStyles, Modal } from "./Modal";

/** A dialog draws at most this many paths and says how many more there are. */
export const SHOWN_PATHS = 100;

export function moreText(total: number): string | null {
  return total > SHOWN_PATHS ? `and ${total - SHOWN_PATHS} more` : null;
}

export interface ElevationDialogProps {
  open: boolean;
  paths: string[];
  onGrant: () => void;
  onSkip: () => void;
}

/** Offers to retry removals that failed for lack of permission. */
export function ElevationDialog({ open, paths, onGrant, onSkip }: ElevationDialogProps) {
  const n = paths.length;
  const more = moreText(n);
  return (
    <Modal
      open={open}
      onDismiss={onSkip}
      title={
        <>
          <Lock className="h-5 w-5 text-amber-500" aria-hidden="true" />
          Administrator access needed
        </>
      }
      description={`${n} ${n === 1 ? "item" : "items"} couldn't be deleted due to insufficient permissions. Grant administrator access to retry?`}
      actions={
        <>
          <button type="button" className={buttonStyles.borderless} onClick={onSkip}>
            Skip
          </button>
          <button type="button" className={buttonStyles.amber} onClick={onGrant}>
            Grant Access
          </button>
        </>
      }
    >
      <ul className="max-h-40 overflow-y-auto rounded border border-gray-200 p-2 dark:border-gray-700">
        {paths.slice(0, SHOWN_PATHS).map((path, index) => (
          <li key={`${index}:${path}`} className="truncate font-mono text-xs text-gray-700 dark:text-gray-300" title={path}>
            {path}
          </li>
        ))}
        {more !== null && <p className="pt-1 text-xs italic text-gray-500 dark:text-gray-400">{more}</p>}
      </ul>
    </Modal>
  );
}
