// The shell both bench pages run over: an empty settings store, the given
// category names, and `scan` answered by the page; any other command answers
// null. Answers travel as JSON texts, as from the real shell.
import type { CategoryMetadata } from "../src/lib/types";

export function installFakeShell(
  categories: Record<string, CategoryMetadata>,
  scan: (args: Record<string, unknown>) => unknown,
): void {
  const answer = async (cmd: string, args: unknown): Promise<unknown> => {
    switch (cmd) {
      case "plugin:store|load":
        return 1;
      case "plugin:store|get":
        return [null, false];
      case "get_category_metadata":
        return categories;
      case "scan":
        return scan(args as Record<string, unknown>);
      default:
        return null;
    }
  };
  window.webkit = {
    messageHandlers: {
      ipc: {
        async postMessage({ cmd, args }) {
          return JSON.stringify(await answer(cmd, args));
        },
      },
    },
  };
}
