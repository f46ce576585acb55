import { FolderPlus, Settings, X } from "lucide-react";
import { useEffect, useRef, useState, type RefObject } from "react";
import { fileStatus, pickDirectories } from "../lib/commands";
import { PRODUCT_NAME } from "../lib/constants";
import { visiblePath } from "../lib/paths";
import { useApp } from "../state/AppContext";
import { buttonStyles, Modal } from "./clean/Modal";
import { PathText } from "./common/PathText";

export interface SettingsDialogProps {
  open: boolean;
  onClose: () => void;
  /** The control that opened the dialog, focused again when it closes. */
  returnFocusTo?: RefObject<HTMLElement>;
}

export function SettingsDialog({ open, onClose, returnFocusTo }: SettingsDialogProps) {
  const { projectDirectories, addProjectDirectory, removeProjectDirectory } = useApp();
  // Lives with the component, not the dialog content, so it outlasts closing.
  const [errorLine, setErrorLine] = useState<string | null>(null);
  const addButtonRef = useRef<HTMLButtonElement>(null);
  const missing = useMissingFolders(open, projectDirectories);

  const addFolders = async () => {
    setErrorLine(null);
    try {
      const chosen = await pickDirectories();
      if (chosen === null) return;
      for (const path of chosen) {
        const status = await fileStatus(path);
        if (status.isDirectory) {
          await addProjectDirectory(path);
        }
      }
    } catch (reason) {
      setErrorLine(String(reason));
    }
  };

  const remove = async (path: string) => {
    try {
      await removeProjectDirectory(path);
    } catch (reason) {
      setErrorLine(`Failed to remove: ${String(reason)}`);
    }
  };

  return (
    <Modal
      open={open}
      onDismiss={onClose}
      restoreFocus={() => returnFocusTo?.current?.focus()}
      // Never a "Remove directory" button: Enter right after opening must not remove a folder.
      initialFocus={addButtonRef}
      widthClass="w-[32rem]"
      title={
        <>
          <Settings className="h-5 w-5" aria-hidden="true" />
          Settings
        </>
      }
      actions={
        <button type="button" className={buttonStyles.blue} onClick={onClose}>
          Done
        </button>
      }
    >
      <section className="flex min-h-0 flex-col gap-2">
        <h3 className="text-sm font-medium text-gray-900 dark:text-gray-100">Project Search Paths</h3>
        <p className="text-sm text-gray-500 dark:text-gray-400">
          Add root directories containing your projects. {PRODUCT_NAME} will search inside these for build
          artifacts like node_modules, target, and dist folders.
        </p>
        {projectDirectories.length > 0 ? (
          <ul className="flex min-h-0 flex-col gap-1 overflow-y-auto" data-testid="project-directories">
            {projectDirectories.map((path) => (
              <li
                key={path}
                className="flex shrink-0 items-center gap-2 rounded border border-gray-200 px-2 py-1 dark:border-gray-700"
              >
                <PathText path={path} className="min-w-0 flex-1 text-sm text-gray-800 dark:text-gray-200" />
                {missing.has(path) && (
                  <span className="shrink-0 rounded bg-amber-100 px-1.5 text-xs text-amber-800 dark:bg-amber-900/40 dark:text-amber-300">
                    Missing
                  </span>
                )}
                <button
                  type="button"
                  aria-label={`Remove directory ${visiblePath(path)}`}
                  onClick={() => void remove(path)}
                  className="rounded p-1 text-gray-400 hover:text-red-600 dark:hover:text-red-400"
                >
                  <X className="h-4 w-4" aria-hidden="true" />
                </button>
              </li>
            ))}
          </ul>
        ) : (
          <p className="text-sm italic text-gray-400 dark:text-gray-500">No search paths configured</p>
        )}
        <div className="shrink-0">
          <button
            type="button"
            ref={addButtonRef}
            onClick={() => void addFolders()}
            className="inline-flex items-center gap-2 rounded-md border border-gray-300 px-3 py-1.5 text-sm text-gray-800 hover:bg-gray-50 dark:border-gray-600 dark:text-gray-200 dark:hover:bg-gray-800"
          >
            <FolderPlus className="h-4 w-4" aria-hidden="true" />
            Add Folder
          </button>
        </div>
        {errorLine && (
          <p role="alert" className="text-sm text-red-600 dark:text-red-400">
            {errorLine}
          </p>
        )}
      </section>
    </Modal>
  );
}

/** A status failure that says the path, or a folder on the way to it, does not exist. */
function isGone(message: string): boolean {
  return /\(os error (2|20)\)/.test(message);
}

/**
 * The listed folders that are no longer directories, or that the status query
 * says do not exist, checked each time the dialog opens and the list changes.
 */
function useMissingFolders(open: boolean, paths: readonly string[]): Set<string> {
  const [missing, setMissing] = useState<Set<string>>(() => new Set());
  useEffect(() => {
    if (!open) return;
    let current = true;
    void Promise.all(
      paths.map((path) =>
        fileStatus(path).then(
          (status) => (status.isDirectory ? null : path),
          // Only a folder known to be gone; one the page may not look at stays unmarked.
          (reason: unknown) => (isGone(String(reason)) ? path : null),
        ),
      ),
    ).then((found) => {
      if (current) setMissing(new Set(found.filter((path): path is string => path !== null)));
    });
    return () => {
      current = false;
    };
  }, [open, paths]);
  return missing;
}
