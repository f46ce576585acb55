import { ClipboardCheck, Clipboard } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { writeClipboardText } from "../../lib/commands";

export const COPIED_FOR_MS = 2000;

/** Copies a path; confirms only once the clipboard has taken it. */
export function CopyPathButton({ path }: { path: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );

  const copy = async () => {
    try {
      await writeClipboardText(path);
    } catch {
      return; // nothing changes on screen
    }
    setCopied(true);
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      setCopied(false);
    }, COPIED_FOR_MS);
  };

  const tip = copied ? "Copied!" : "Copy path";
  return (
    <button
      type="button"
      title={tip}
      aria-label={tip}
      onClick={() => void copy()}
      className={`shrink-0 rounded p-0.5 text-gray-400 opacity-0 hover:text-gray-700 focus:opacity-100 group-hover/path:opacity-100 dark:hover:text-gray-200`}
    >
      {copied ? (
        <ClipboardCheck className="h-3.5 w-3.5 text-green-600 dark:text-green-400" aria-hidden="true" />
      ) : (
        <Clipboard className="h-3.5 w-3.5" aria-hidden="true" />
      )}
    </button>
  );
}
