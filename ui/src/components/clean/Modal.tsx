import * as Dialog from "@radix-ui/react-dialog";
import type { ReactNode, RefObject } from "react";

export interface ModalProps {
  open: boolean;
  /** Escape, a click outside and the close buttons end here. */
  onDismiss: () => void;
  title: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  actions: ReactNode;
  /** Puts the focus back when the dialog has closed; without it the focus stays where closing left it. */
  restoreFocus?: () => void;
  /** Takes the focus when the dialog opens; without it the first control does. */
  initialFocus?: RefObject<HTMLElement>;
  /** Width of the dialog, a class (default 30rem). */
  widthClass?: string;
}

/** A modal dialog with title, description, body and a row of action buttons. */
export function Modal({
  open,
  onDismiss,
  title,
  description,
  children,
  actions,
  restoreFocus,
  initialFocus,
  widthClass = "w-[30rem]",
}: ModalProps) {
  return (
    <Dialog.Root open={open} onOpenChange={(next) => !next && onDismiss()}>
      <Dialog.Portal>
        <Dialog.Overlay data-testid="modal-overlay" className="fixed inset-0 z-40 bg-black/40" />
        <Dialog.Content
          aria-describedby={description === undefined ? undefined : "modal-description"}
          onOpenAutoFocus={(event) => {
            if (!initialFocus) return;
            event.preventDefault();
            initialFocus.current?.focus();
          }}
          onCloseAutoFocus={(event) => {
            event.preventDefault();
            restoreFocus?.();
          }}
          className={`fixed left-1/2 top-1/2 z-50 flex ${widthClass} max-h-[calc(100vh-2rem)] max-w-[calc(100vw-2rem)] -translate-x-1/2 -translate-y-1/2 flex-col gap-4 rounded-lg bg-white p-6 shadow-xl dark:border dark:border-gray-700 dark:bg-gray-900`}
        >
          <Dialog.Title className="flex shrink-0 items-center gap-2 text-lg font-semibold text-gray-900 dark:text-gray-100">
            {title}
          </Dialog.Title>
          {description !== undefined && (
            <Dialog.Description id="modal-description" className="shrink-0 text-sm text-gray-600 dark:text-gray-300">
              {description}
            </Dialog.Description>
          )}
          {children}
          <div className="flex shrink-0 justify-end gap-2">{actions}</div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

const BUTTON = "rounded-md px-4 py-1.5 text-sm font-medium focus:outline-none focus-visible:ring-2 focus-visible:ring-offset-1";

export const buttonStyles = {
  borderless: `${BUTTON} text-gray-700 hover:bg-gray-100 focus-visible:ring-gray-400 dark:text-gray-200 dark:hover:bg-gray-800`,
  red: `${BUTTON} bg-red-600 text-white hover:bg-red-700 focus-visible:ring-red-500`,
  amber: `${BUTTON} bg-amber-500 text-white hover:bg-amber-600 focus-visible:ring-amber-400`,
  blue: `${BUTTON} bg-blue-600 text-white hover:bg-blue-700 focus-visible:ring-blue-500`,
};
