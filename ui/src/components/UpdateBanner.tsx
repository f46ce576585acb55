import { X } from "lucide-react";
import { PRODUCT_NAME } from "../lib/constants";

export interface UpdateBannerProps {
  version: string;
  downloading: boolean;
  /** Why the last installation failed, shown beside the offer. */
  installError?: string | null;
  onUpdate: () => void;
  onDismiss: () => void;
}

/** The band under the header that offers a newer version. */
export function UpdateBanner({
  version,
  downloading,
  installError = null,
  onUpdate,
  onDismiss,
}: UpdateBannerProps) {
  return (
    <div
      role="status"
      className="flex w-full items-center justify-between border-b border-blue-200 bg-blue-50 px-4 py-2 text-sm text-blue-800 dark:border-blue-800 dark:bg-blue-950 dark:text-blue-200"
    >
      <span className="min-w-0">
        {PRODUCT_NAME} {version} is available.
        {installError !== null && (
          <span className="ml-2 [overflow-wrap:anywhere] text-red-700 dark:text-red-300">
            The update could not be installed: {installError}
          </span>
        )}
      </span>
      <div className="flex items-center gap-2">
        <button
          type="button"
          onClick={onUpdate}
          disabled={downloading}
          className="rounded bg-blue-600 px-2.5 py-1 text-xs font-medium text-white hover:bg-blue-700 disabled:cursor-not-allowed disabled:opacity-60 dark:bg-blue-500 dark:hover:bg-blue-600"
        >
          {downloading ? "Downloading..." : "Update"}
        </button>
        {!downloading && (
          <button
            type="button"
            onClick={onDismiss}
            aria-label="Dismiss"
            className="rounded p-1 text-blue-700 hover:bg-blue-100 dark:text-blue-300 dark:hover:bg-blue-900"
          >
            <X className="h-4 w-4" aria-hidden="true" />
          </button>
        )}
      </div>
    </div>
  );
}
