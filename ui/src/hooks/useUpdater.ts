import { useCallback, useRef, useState } from "react";
import { checkForUpdate, downloadAndInstall, restartApp, type UpdateMetadata } from "../lib/commands";

export type { UpdateMetadata } from "../lib/commands";

export interface Updater {
  updateAvailable: boolean;
  updateVersion: string | null;
  downloading: boolean;
  /** Why the last installation failed, until the next attempt. */
  installError: string | null;
  checkForUpdates: () => Promise<void>;
  installUpdate: () => Promise<void>;
  dismissUpdate: () => void;
}

/**
 * The update notice of the main view: one check (the caller decides when), the offered
 * version, and its installation followed by a restart. A failed check shows nothing; a
 * failed installation offers "Update" again and says why it failed (an installation that
 * can never succeed, such as a program not installed as a bundle, must not look like a
 * button that does nothing).
 */
export function useUpdater(): Updater {
  const [found, setFound] = useState(false);
  const [updateVersion, setUpdateVersion] = useState<string | null>(null);
  const [downloading, setDownloading] = useState(false);
  const [dismissed, setDismissed] = useState(false);
  const [installError, setInstallError] = useState<string | null>(null);
  const held = useRef<UpdateMetadata | null>(null);

  const checkForUpdates = useCallback(async () => {
    try {
      const update = await checkForUpdate();
      if (update) {
        held.current = update;
        setUpdateVersion(update.version);
        setFound(true);
      }
    } catch {
      // A failed check is not the user's concern; the updater has logged it.
    }
  }, []);

  const installUpdate = useCallback(async () => {
    const update = held.current;
    if (!update) return;
    setDownloading(true);
    setInstallError(null);
    try {
      await downloadAndInstall(update.rid);
      await restartApp();
    } catch (reason) {
      setDownloading(false);
      setInstallError(String(reason));
    }
  }, []);

  const dismissUpdate = useCallback(() => setDismissed(true), []);

  return {
    updateAvailable: found && !dismissed,
    updateVersion,
    downloading,
    installError,
    checkForUpdates,
    installUpdate,
    dismissUpdate,
  };
}
