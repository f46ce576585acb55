// Parses a large JSON text in several short tasks instead of one long one. A
// scan's answer can run to many megabytes, and one JSON.parse of it holds the
// page for longer than a frame may take. The text is read once for its
// shape (resumably, a slice at a time); the members of the top-level object
// are then parsed one by one, and a large array or object member in pieces of
// about `sliceChars` characters. The value is the one JSON.parse would give.

const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const OPEN_BRACE = 0x7b;
const CLOSE_BRACE = 0x7d;
const OPEN_BRACKET = 0x5b;
const CLOSE_BRACKET = 0x5d;
const COLON = 0x3a;
const COMMA = 0x2c;

/** One member of the top-level object: the text before its colon, its value's span and, for a container, where its elements begin. */
interface Member {
  keyStart: number;
  keyEnd: number;
  valueStart: number;
  valueEnd: number;
  /** Offsets just past the value's opening bracket and past each comma between its elements. */
  elementStarts: number[];
}

export type NextTask = () => Promise<void>;

export const nextTask: NextTask = () =>
  new Promise<void>((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });

function isSpace(code: number): boolean {
  return code === 0x20 || code === 0x0a || code === 0x0d || code === 0x09;
}

/**
 * Finds the members of a top-level object. Answers null when the text is not
 * an object or its brackets, colons and commas do not add up; what lies
 * between them is checked by the parses that follow.
 */
async function shapeOf(text: string, sliceChars: number, pause: NextTask): Promise<Member[] | null> {
  let i = 0;
  while (i < text.length && isSpace(text.charCodeAt(i))) i++;
  if (text.charCodeAt(i) !== OPEN_BRACE) return null;
  const members: Member[] = [];
  let depth = 0;
  let inString = false;
  let segmentStart = i + 1;
  let colonAt = -1;
  let elementStarts: number[] = [];
  let budget = sliceChars;
  for (; i < text.length; i++) {
    if (--budget === 0) {
      budget = sliceChars;
      await pause();
    }
    const code = text.charCodeAt(i);
    if (inString) {
      if (code === BACKSLASH) i++;
      else if (code === QUOTE) inString = false;
      continue;
    }
    switch (code) {
      case QUOTE:
        inString = true;
        break;
      case OPEN_BRACE:
      case OPEN_BRACKET:
        depth++;
        if (depth === 2 && colonAt >= 0) elementStarts.push(i + 1);
        break;
      case CLOSE_BRACE:
      case CLOSE_BRACKET:
        depth--;
        if (depth < 0) return null;
        if (depth > 0) break;
        if (code !== CLOSE_BRACE) return null;
        if (colonAt >= 0) {
          members.push({ keyStart: segmentStart, keyEnd: colonAt, valueStart: colonAt + 1, valueEnd: i, elementStarts });
        } else if (members.length > 0 || text.slice(segmentStart, i).trim() !== "") {
          return null; // a trailing comma, or a key without a value
        }
        for (let j = i + 1; j < text.length; j++) if (!isSpace(text.charCodeAt(j))) return null;
        return members;
      case COLON:
        if (depth === 1) {
          if (colonAt >= 0) return null;
          colonAt = i;
        }
        break;
      case COMMA:
        if (depth === 1) {
          if (colonAt < 0) return null;
          members.push({ keyStart: segmentStart, keyEnd: colonAt, valueStart: colonAt + 1, valueEnd: i, elementStarts });
          segmentStart = i + 1;
          colonAt = -1;
          elementStarts = [];
        } else if (depth === 2 && colonAt >= 0) {
          elementStarts.push(i + 1);
        }
        break;
    }
  }
  return null;
}

function define(target: Record<string, unknown>, key: string, value: unknown): void {
  // As JSON.parse does: an own property, even for "__proto__".
  Object.defineProperty(target, key, { value, writable: true, enumerable: true, configurable: true });
}

/**
 * Parses a member whose value is an array or object in pieces of about
 * `sliceChars` characters; answers undefined when the value is not one.
 */
async function parseContainer(
  text: string,
  member: Member,
  sliceChars: number,
  pause: NextTask,
): Promise<{ value: unknown } | undefined> {
  let open = member.valueStart;
  while (open < member.valueEnd && isSpace(text.charCodeAt(open))) open++;
  let close = member.valueEnd - 1;
  while (close > open && isSpace(text.charCodeAt(close))) close--;
  const opener = text.charCodeAt(open);
  const isArray = opener === OPEN_BRACKET;
  if (!isArray && opener !== OPEN_BRACE) return undefined;
  if (text.charCodeAt(close) !== (isArray ? CLOSE_BRACKET : CLOSE_BRACE)) return undefined;
  const starts = member.elementStarts;
  if (starts.length === 0 || starts[0] !== open + 1) return undefined;
  // Element k runs from starts[k] to the comma before starts[k + 1], the last one to the closing bracket.
  const endOf = (k: number) => (k + 1 < starts.length ? starts[k + 1] - 1 : close);
  const result: unknown[] | Record<string, unknown> = isArray ? [] : {};
  for (let from = 0; from < starts.length; ) {
    let to = from + 1;
    while (to < starts.length && endOf(to) - starts[from] <= sliceChars) to++;
    const piece = text.slice(starts[from], endOf(to - 1));
    const parsed: unknown = JSON.parse(isArray ? `[${piece}]` : `{${piece}}`);
    if (isArray) {
      for (const element of parsed as unknown[]) (result as unknown[]).push(element);
    } else {
      const object = parsed as Record<string, unknown>;
      for (const key of Object.keys(object)) define(result as Record<string, unknown>, key, object[key]);
    }
    from = to;
    if (from < starts.length) await pause();
  }
  return { value: result };
}

/**
 * Parses `text` as JSON.parse would, in tasks of about `sliceChars`
 * characters each. A malformed text rejects with JSON.parse's error.
 */
export async function parseJsonInSlices(
  text: string,
  sliceChars = 1 << 20,
  pause: NextTask = nextTask,
): Promise<unknown> {
  if (text.length <= sliceChars) return JSON.parse(text);
  const members = await shapeOf(text, sliceChars, pause);
  if (members === null) return JSON.parse(text);
  const result: Record<string, unknown> = {};
  for (const member of members) {
    const key: unknown = JSON.parse(text.slice(member.keyStart, member.keyEnd));
    if (typeof key !== "string") return JSON.parse(text);
    const sliced =
      member.valueEnd - member.valueStart > sliceChars
        ? await parseContainer(text, member, sliceChars, pause)
        : undefined;
    define(result, key, sliced ? sliced.value : JSON.parse(text.slice(member.valueStart, member.valueEnd)));
    await pause();
  }
  return result;
}
