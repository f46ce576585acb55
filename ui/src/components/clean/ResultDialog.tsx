import { useRef } from "react";
import { formatSize } from "../../lib/formatSize";
import { visiblePath } from "../../lib/paths";
import type { CleanResult } from "../../lib/types";
import { PathText } from "../common/PathText";
import { buttonStyles, Modal } from "./Modal";
import { VirtualLines } from "./VirtualLines";

export interface ResultDialogProps {
  open: boolean;
  result: CleanResult | null;
  onClose: () => void;
  restoreFocus?: () => void;
}

const LINE_HEIGHT = 24;
const MAX_HEIGHT = 192;

export function ResultDialog({ open, result, onClose, restoreFocus }: ResultDialogProps) {
  const removed = result?.removed.length ?? 0;
  const failed = result?.failed ?? [];
  const okRef = useRef<HTMLButtonElement>(null);
  return (
    <Modal
      open={open}
      onDismiss={onClose}
      restoreFocus={restoreFocus}
      initialFocus={okRef}
      widthClass="w-[36rem]"
      title="Cleaning Complete"
      actions={
        <button type="button" ref={okRef} className={buttonStyles.blue} onClick={onClose}>
          OK
        </button>
      }
    >
      <div className="flex min-h-0 flex-col gap-2 text-sm">
        {removed > 0 ? (
          <p className="text-green-700 dark:text-green-400">
            {`Successfully removed ${removed} items, freed ${formatSize(result?.bytesFreed ?? 0)}`}
          </p>
        ) : (
          <p className="font-medium text-gray-700 dark:text-gray-300">Nothing was removed</p>
        )}
        {failed.length > 0 && (
          <div className="flex min-h-0 flex-col gap-1 text-red-600 dark:text-red-400">
            <p>{`Failed to remove ${failed.length} items:`}</p>
            <VirtualLines
              count={failed.length}
              lineHeight={LINE_HEIGHT}
              maxHeight={MAX_HEIGHT}
              label="Failed paths"
              renderLine={(index) => {
                const [path, message] = failed[index];
                const shown = visiblePath(message);
                return (
                  <div
                    className="truncate whitespace-pre text-sm leading-6 before:mr-1.5 before:content-['•']"
                    title={shown}
                  >
                    <PathText path={path} maxWidthClass="max-w-[55%]" className="text-xs" />
                    {`: ${shown}`}
                  </div>
                );
              }}
            />
          </div>
        )}
      </div>
    </Modal>
  );
}
