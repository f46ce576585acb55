import { pathEnds, visiblePath } from "../../lib/paths";

export interface PathTextProps {
  path: string;
  className?: string;
  /** The tooltip; the whole path unless given (null for none, when the surrounding control has one). */
  title?: string | null;
}

/**
 * One path on one line, its control characters shown visibly, shortened in
 * the middle when it does not fit so that its end stays in view. Only the
 * look is shortened: the text, which assistive technology reads, is the
 * whole of what it was given.
 */
export function PathText({ path, className = "", title }: PathTextProps) {
  const { head, tail } = pathEnds(path);
  return (
    <span className={`flex min-w-0 whitespace-pre ${className}`} title={title === undefined ? visiblePath(path) : (title ?? undefined)}>
      <span className="min-w-0 truncate">{head}</span>
      <span className="max-w-full shrink-0 truncate">{tail}</span>
    </span>
  );
}
