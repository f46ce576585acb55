import { useRef } from "react";
import { formatSize } from "../../lib/formatSize";
import type { RemovalPreview, Visibility } from "../../lib/removalPreview";
import { PathText } from "../common/PathText";
import { buttonStyles, Modal } from "./Modal";
import { VirtualLines } from "./VirtualLines";

export interface ConfirmDialogProps {
  open: boolean;
  count: number;
  size: number;
  /** What the removal takes; drawn while the dialog is open. */
  preview: RemovalPreview | null;
  onCancel: () => void;
  onConfirm: () => void;
  restoreFocus?: () => void;
}

const TAGS: Record<Visibility, string | null> = {
  shown: null,
  filtered: "hidden by filters",
  "no-row": "no row",
};

const LINE_HEIGHT = 40;

/** The sentence that names what the list does not show, or null when it shows everything. */
export function hiddenNotice(preview: RemovalPreview): string | null {
  const parts: string[] = [];
  if (preview.filtered > 0) parts.push(`${preview.filtered} hidden by the current filters`);
  if (preview.noRow > 0) parts.push(`${preview.noRow} with no row in the list`);
  if (parts.length === 0) return null;
  return `Not shown in the list: ${parts.join(" and ")}. They are listed first below.`;
}

export function ConfirmDialog({ open, count, size, preview, onCancel, onConfirm, restoreFocus }: ConfirmDialogProps) {
  const notice = preview === null ? null : hiddenNotice(preview);
  // Enter right after opening cancels rather than deletes.
  const cancelRef = useRef<HTMLButtonElement>(null);
  return (
    <Modal
      open={open}
      onDismiss={onCancel}
      initialFocus={cancelRef}
      restoreFocus={restoreFocus}
      title="Confirm Deletion"
      description={`Are you sure you want to delete ${count} cache locations? This will free approximately ${formatSize(size)}.`}
      actions={
        <>
          <button type="button" ref={cancelRef} className={buttonStyles.borderless} onClick={onCancel}>
            Cancel
          </button>
          <button type="button" className={buttonStyles.red} onClick={onConfirm}>
            Delete
          </button>
        </>
      }
    >
      {notice !== null && (
        <p className="text-sm font-medium text-amber-700 dark:text-amber-400" data-testid="hidden-notice">
          {notice}
        </p>
      )}
      {preview !== null && preview.entries.length > 0 && (
        <VirtualLines
          count={preview.entries.length}
          lineHeight={LINE_HEIGHT}
          maxHeight={192}
          label="Locations to delete"
          testId="removal-list"
          renderLine={(index) => {
            const { location, visibility } = preview.entries[index];
            const tag = TAGS[visibility];
            return (
              <div className="flex h-10 flex-col justify-center" data-removal-path={location.path}>
                <div className="flex min-w-0 items-center gap-2 text-sm">
                  <span className="truncate font-medium text-gray-900 dark:text-gray-100">{location.name}</span>
                  {tag !== null && (
                    <span className="shrink-0 rounded bg-amber-100 px-1.5 text-xs text-amber-800 dark:bg-amber-900/40 dark:text-amber-300">
                      {tag}
                    </span>
                  )}
                  <span className="ml-auto shrink-0 font-mono text-xs text-gray-700 dark:text-gray-300">
                    {formatSize(location.size)}
                  </span>
                </div>
                <PathText path={location.path} className="text-xs text-gray-500 dark:text-gray-400" />
              </div>
            );
          }}
        />
      )}
      <p className="text-sm font-medium text-gray-700 dark:text-gray-300">This action cannot be undone.</p>
    </Modal>
  );
}
