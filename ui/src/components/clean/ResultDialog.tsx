import { formatSize } from "../../lib/formatSize";
import type { CleanResult } from "../../lib/types";
import { moreText, SHOWN_PATHS } from "./ElevationDialog";
import { buttonStyles, Modal } from "./Modal";

export interface ResultDialogProps {
  open: boolean;
  result: CleanResult | null;
  onClose: () => void;
  restoreFocus?: () => void;
}

export function ResultDialog({ open, result, onClose, restoreFocus }: ResultDialogProps) {
  const removed = result?.removed.length ?? 0;
  const failed = result?.failed ?? [];
  const more = moreText(failed.length);
  return (
    <Modal
      open={open}
      onDismiss={onClose}
      restoreFocus={restoreFocus}
      title="Cleaning Complete"
      actions={
        <button type="button" className={buttonStyles.blue} onClick={onClose}>
          OK
        </button>
      }
    >
      <div className="flex flex-col gap-2 text-sm">
        {removed > 0 ? (
          <p className="text-green-700 dark:text-green-400">
            {`Successfully removed ${removed} items, freed ${formatSize(result?.bytesFreed ?? 0)}`}
          </p>
        ) : (
          <p className="font-medium text-gray-700 dark:text-gray-300">Nothing was removed</p>
        )}
        {failed.length > 0 && (
          <div className="flex flex-col gap-1 text-red-600 dark:text-red-400">
            <p>{`Failed to remove ${failed.length} items:`}</p>
            <ul className="max-h-48 list-disc overflow-y-auto pl-5">
              {failed.slice(0, SHOWN_PATHS).map(([path, message], index) => (
                <li key={`${index}:${path}`} className="break-words">
                  {/* A long path may break anywhere; the message only between words. */}
                  <span className="[overflow-wrap:anywhere]">{path}</span>
                  {`: ${message}`}
                </li>
              ))}
            </ul>
            {more !== null && <p className="text-xs italic">{more}</p>}
          </div>
        )}
      </div>
    </Modal>
  );
}
