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

/**
 * The path with every control character written visibly: a newline as "\n",
 * a tab as "\t", a carriage return as "\r", any other C0 or C1 control, DEL,
 * a line or paragraph separator or a direction mark as "\u{hex}". Everything
 * else stays as it is.
 */
export function visiblePath(path: string): string {
  return path.replace(
    // eslint-disable-next-line no-control-regex
    /[\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u2028\u2029\u202a-\u202e\u2066-\u2069]/g,
    (c) => {
      if (c === "\n") return "\\n";
      if (c === "\t") return "\\t";
      if (c === "\r") return "\\r";
      return `\\u{${c.codePointAt(0)!.toString(16)}}`;
    },
  );
}

/** Characters of a long last component that stay visible at the end of a shortened path. */
const TAIL_CHARS = 32;

/**
 * A visible path split for shortening in the middle: `head` may be cut with
 * an ellipsis at its end, `tail` (the last component with its "/", or the
 * last characters of a very long one) always stays visible.
 */
export function pathEnds(path: string): { head: string; tail: string } {
  const text = visiblePath(path);
  const chars = Array.from(text);
  let cut = text.lastIndexOf("/", text.length - 2);
  if (cut <= 0) cut = 0;
  let tail = text.slice(cut);
  if (Array.from(tail).length > TAIL_CHARS) {
    tail = chars.slice(-TAIL_CHARS).join("");
  }
  return { head: text.slice(0, text.length - tail.length), tail };
}
