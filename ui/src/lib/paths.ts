// Text forms and comparisons of location paths.

const MAX_WHOLE_PATH = 40;

/**
 * Shortens a long path for display: the first two and the last two parts,
 * joined by "/.../". Paths of at most 40 characters, or with at most three
 * parts, stay whole.
 */
export function truncatePath(path: string): string {
  if (Array.from(path).length <= MAX_WHOLE_PATH) return path;
  const parts = path.split("/");
  if (parts.length <= 3) return path;
  return `${parts.slice(0, 2).join("/")}/.../${parts.slice(-2).join("/")}`;
}

function isAsciiLetter(c: string): boolean {
  return (c >= "a" && c <= "z") || (c >= "A" && c <= "Z");
}

function isWordChar(c: string): boolean {
  return isAsciiLetter(c) || (c >= "0" && c <= "9") || c === "_";
}

/** Display name of a category id: "xcode_derived_cache" reads "Xcode Derived". */
export function formatCategoryName(id: string): string {
  let text = id;
  if (text.endsWith("_caches")) text = text.slice(0, -"_caches".length);
  else if (text.endsWith("_cache")) text = text.slice(0, -"_cache".length);
  text = text.replaceAll("_", " ");
  let out = "";
  let previous: string | null = null;
  for (const c of text) {
    const startsWord = previous === null || !isWordChar(previous);
    out += startsWord && isAsciiLetter(c) ? c.toUpperCase() : c;
    previous = c;
  }
  return out;
}

/**
 * The path with repeated and trailing separators and inner "." components
 * removed, so that two spellings of one path compare equal. Links, ".." and
 * letter case are left as they are, as the back end compares them.
 */
export function normalizePath(path: string): string {
  if (path.startsWith("managed://")) return path;
  const absolute = path.startsWith("/");
  const parts = path.split("/").filter((part, i) => part !== "" && !(part === "." && i > 0));
  const joined = parts.join("/");
  return absolute ? `/${joined}` : joined;
}

/** The last component of a path ("" for the root). */
export function lastComponent(path: string): string {
  const parts = normalizePath(path).split("/");
  return parts[parts.length - 1] ?? "";
}

/** Whether `path` lies strictly inside `root`, compared component by component. */
export function isInside(path: string, root: string): boolean {
  const p = normalizePath(path);
  const r = normalizePath(root);
  if (p === r) return false;
  return p.startsWith(r.endsWith("/") ? r : `${r}/`);
}
