// Wrappers for the back end's commands, each with exactly its argument object.
import { Channel, invoke } from "./ipc";
import type { CategoryMetadata, CleanEvent, CleanResult, ScanEvent, ScanResult } from "./types";

/**
 * Runs a long command with a progress channel. The channel stays open after
 * the answer until the messages still on their way have reached the handler.
 */
async function withChannel<E, T>(onEvent: (event: E) => void, run: (channel: Channel<E>) => Promise<T>): Promise<T> {
  const channel = new Channel<E>(onEvent);
  try {
    return await run(channel);
  } finally {
    channel.closeAfterPending();
  }
}

export async function initRules(): Promise<void> {
  await invoke<unknown>("init_rules");
}

export function getCategoryMetadata(): Promise<Record<string, CategoryMetadata>> {
  return invoke<Record<string, CategoryMetadata>>("get_category_metadata");
}

export async function resetAllowedPaths(): Promise<void> {
  await invoke<unknown>("reset_allowed_paths");
}

/** Starts a scan; `projectPaths` is sent only when the list holds something. */
export function scan(onEvent: (event: ScanEvent) => void, projectPaths?: readonly string[]): Promise<ScanResult> {
  return withChannel(onEvent, (channel) => {
    const args: Record<string, unknown> = { onEvent: channel, maxDepth: 5, excludePatterns: [] };
    if (projectPaths && projectPaths.length > 0) {
      args.projectPaths = [...projectPaths];
    }
    return invoke<ScanResult>("scan", args);
  });
}

export function clean(paths: readonly string[], onEvent: (event: CleanEvent) => void = () => {}): Promise<CleanResult> {
  return withChannel(onEvent, (channel) =>
    invoke<CleanResult>("clean", { onEvent: channel, paths: [...paths], dryRun: false }),
  );
}

export function cleanManaged(strategy: string, options: readonly string[]): Promise<CleanResult> {
  return invoke<CleanResult>("clean_managed", { strategy, options: [...options] });
}

export function cleanElevated(paths: readonly string[]): Promise<CleanResult> {
  return invoke<CleanResult>("clean_elevated", { paths: [...paths] });
}

/** Shows one path in the file manager. */
export async function revealItemInDir(path: string): Promise<void> {
  await invoke<unknown>("plugin:opener|reveal_item_in_dir", { paths: [path] });
}

export async function writeClipboardText(text: string): Promise<void> {
  await invoke<unknown>("plugin:clipboard-manager|write_text", { text });
}

/** The folder picker for several directories; null when the user cancels. */
export async function pickDirectories(): Promise<string[] | null> {
  const answer = await invoke<string | string[] | null>("plugin:dialog|open", {
    options: { directory: true, multiple: true },
  });
  if (answer == null) return null;
  return Array.isArray(answer) ? answer : [answer];
}

export interface FileStatus {
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
  size: number;
}

export function fileStatus(path: string): Promise<FileStatus> {
  return invoke<FileStatus>("plugin:fs|stat", { path });
}

/** The updater's answer when it offers an update. */
export interface UpdateMetadata {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: Record<string, unknown>;
}

/** Asks the update feed; null when no newer version is offered. */
export function checkForUpdate(): Promise<UpdateMetadata | null> {
  return invoke<UpdateMetadata | null>("plugin:updater|check");
}

/** Downloads, verifies and installs the offered update (its progress is not shown). */
export async function downloadAndInstall(rid: number): Promise<void> {
  await withChannel(
    () => {},
    (onEvent) => invoke<unknown>("plugin:updater|download_and_install", { onEvent, rid }),
  );
}

export async function restartApp(): Promise<void> {
  await invoke<unknown>("plugin:process|restart");
}
