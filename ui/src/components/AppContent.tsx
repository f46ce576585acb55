import { useEffect, useRef, useState } from "react";
import { useClean } from "../hooks/useClean";
import { useScan } from "../hooks/useScan";
import { useUpdater } from "../hooks/useUpdater";
import type { CleanResult } from "../lib/types";
import { useApp } from "../state/AppContext";
import { RemovalDialogs } from "./clean/RemovalDialogs";
import { ErrorBanner } from "./ErrorBanner";
import { FilterBar } from "./filters/FilterBar";
import { Header } from "./Header";
import { Footer } from "./results/Footer";
import { LocationList } from "./results/LocationList";
import { ScanProgress } from "./ScanProgress";
import { SettingsDialog } from "./SettingsDialog";
import { UpdateBanner } from "./UpdateBanner";

/** The main view: header, banners, filter bar, main area, footer and dialogs. */
export function AppContent() {
  const { initialized, error, scanning, cleaning, locations } = useApp();
  const { runScan, scanState } = useScan();
  const [settingsOpen, setSettingsOpen] = useState(false);
  // Dialogs hand the focus back to the control that opened them.
  const settingsButtonRef = useRef<HTMLButtonElement>(null);
  const scanButtonRef = useRef<HTMLButtonElement>(null);
  const cleanButtonRef = useRef<HTMLButtonElement>(null);

  // The update check runs once, when start-up has ended.
  const updater = useUpdater();
  const updateChecked = useRef(false);
  useEffect(() => {
    if (!initialized || updateChecked.current) return;
    updateChecked.current = true;
    void updater.checkForUpdates();
  }, [initialized, updater]);

  // The removal flow and the state of its dialogs.
  const removal = useClean();
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [resultOpen, setResultOpen] = useState(false);
  const [cleanResult, setCleanResult] = useState<CleanResult | null>(null);

  if (!initialized) {
    return (
      <div className="flex h-screen items-center justify-center bg-white text-gray-500 dark:bg-gray-950 dark:text-gray-400">
        Initializing...
      </div>
    );
  }

  const showResults = !scanning && locations.length > 0;

  return (
    <div
      className="flex h-screen flex-col bg-white text-gray-900 dark:bg-gray-950 dark:text-gray-100"
      data-ready="true"
    >
      <Header
        status={scanState.status}
        itemCount={scanState.locations.size}
        scanning={scanning}
        cleaning={cleaning}
        onScan={() => void runScan()}
        onOpenSettings={() => setSettingsOpen(true)}
        settingsButtonRef={settingsButtonRef}
        scanButtonRef={scanButtonRef}
      />
      {updater.updateAvailable && updater.updateVersion !== null && (
        <UpdateBanner
          version={updater.updateVersion}
          downloading={updater.downloading}
          installError={updater.installError}
          onUpdate={() => void updater.installUpdate()}
          onDismiss={updater.dismissUpdate}
        />
      )}
      <ErrorBanner message={error} />
      {showResults && <FilterBar />}
      <main className="relative min-h-0 flex-1 overflow-auto">
        {scanning ? (
          <div className="flex h-full items-center justify-center">
            <ScanProgress
              status={scanState.status}
              currentPath={scanState.currentPath}
              totalSizeFound={scanState.totalSizeFound}
              itemCount={scanState.locations.size}
              sizesCalculated={scanState.sizesCalculated}
            />
          </div>
        ) : locations.length === 0 ? (
          <div className="flex h-full items-center justify-center text-gray-500 dark:text-gray-400">
            Click "Scan" to find cache files
          </div>
        ) : (
          <LocationList />
        )}
      </main>
      {showResults && <Footer onClean={() => setConfirmOpen(true)} cleanButtonRef={cleanButtonRef} />}
      {/* The dialogs. */}
      <SettingsDialog
        open={settingsOpen}
        onClose={() => setSettingsOpen(false)}
        returnFocusTo={settingsButtonRef}
      />
      <RemovalDialogs
        removal={removal}
        confirmOpen={confirmOpen}
        onConfirmClose={() => setConfirmOpen(false)}
        onFinished={(result) => {
          setCleanResult(result);
          setResultOpen(true);
        }}
        resultOpen={resultOpen}
        result={cleanResult}
        onResultClose={() => setResultOpen(false)}
        openerRef={cleanButtonRef}
        afterRemovalRef={scanButtonRef}
      />
    </div>
  );
}
