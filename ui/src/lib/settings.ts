// The project directory list, kept in the shell's key-value store.
import { invoke } from "./ipc";

const STORE_FILE = "settings.json";
const KEY = "projectDirectories";

function openStore(): Promise<number> {
  return invoke<number>("plugin:store|load", { path: STORE_FILE });
}

export async function loadProjectDirectories(): Promise<string[]> {
  const rid = await openStore();
  const [value, exists] = await invoke<[unknown, boolean]>("plugin:store|get", { rid, key: KEY });
  if (!exists || !Array.isArray(value)) return [];
  // A hand-edited file may hold anything: keep only the path texts.
  return value.filter((entry): entry is string => typeof entry === "string");
}

export async function saveProjectDirectories(directories: readonly string[]): Promise<void> {
  const rid = await openStore();
  await invoke<unknown>("plugin:store|set", { rid, key: KEY, value: [...directories] });
  await invoke<unknown>("plugin:store|save", { rid });
}
