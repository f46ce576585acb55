import { formatSize } from "../../lib/formatSize";
import { buttonStyles, Modal } from "./Modal";

export interface ConfirmDialogProps {
  open: boolean;
  count: number;
  size: number;
  onCancel: () => void;
  onConfirm: () => void;
  restoreFocus?: () => void;
}

export function ConfirmDialog({ open, count, size, onCancel, onConfirm, restoreFocus }: ConfirmDialogProps) {
  return (
    <Modal
      open={open}
      onDismiss={onCancel}
      restoreFocus={restoreFocus}
      title="Confirm Deletion"
      description={`Are you sure you want to delete ${count} cache locations? This will free approximately ${formatSize(size)}.`}
      actions={
        <>
          <button type="button" className={buttonStyles.borderless} onClick={onCancel}>
            Cancel
          </button>
          <button type="button" className={buttonStyles.red} onClick={onConfirm}>
            Delete
          </button>
        </>
      }
    >
      <p className="text-sm font-medium text-gray-700 dark:text-gray-300">This action cannot be undone.</p>
    </Modal>
  );
}
