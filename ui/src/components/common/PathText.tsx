import { pathEnds } from "../../lib/paths";

export interface PathTextProps {
  path: string;
  className?: string;
  /** The most width it takes, a class (default the whole width). */
  maxWidthClass?: string;
}

/** East Asian wide characters, which take two columns of a monospaced font. */
const WIDE = /[\u1100-\u115f\u2e80-\ua4cf\uac00-\ud7a3\uf900-\ufaff\ufe30-\ufe4f\uff00-\uff60\uffe0-\uffe6\u{20000}-\u{3fffd}]/u;

/** Width of a text in a monospaced font, in `ch`. */
function widthInCh(text: string): number {
  let width = 0;
  for (const c of text) width += WIDE.test(c) ? 2 : 1;
  return width;
}

/**
 * One path on one line in monospace, its control characters shown visibly,
 * shortened in the middle when it does not fit so that its end stays in view.
 * Only the look is shortened: the text, which assistive technology reads and
 * a copy takes, is the whole path, and so is the tooltip. Both parts are
 * inline, so the text reads as one line.
 */
export function PathText({ path, className = "", maxWidthClass = "max-w-full" }: PathTextProps) {
  const { head, tail } = pathEnds(path);
  return (
    <span
      className={`inline-block ${maxWidthClass} overflow-hidden whitespace-pre align-bottom font-mono ${className}`}
      title={head + tail}
    >
      <span
        className="inline-block overflow-hidden text-ellipsis whitespace-pre align-bottom"
        style={{ maxWidth: `calc(100% - ${widthInCh(tail)}ch)` }}
      >
        {head}
      </span>
      {tail}
    </span>
  );
}
