import { useLayoutEffect, useState, type RefObject } from "react";
import { flushSync } from "react-dom";

/**
 * Whether the children of a wrapping flex row fit side by side on one line of
 * its width, gaps and padding included, whatever the row shows at present.
 * A child hidden with display: none counts as `hiddenWidth` wide, so that the
 * answer is the same whether or not it is shown.
 */
export function useFitsOnOneLine(ref: RefObject<HTMLElement>, hiddenWidth = 0): boolean {
  const [fits, setFits] = useState(false);

  useLayoutEffect(() => {
    const row = ref.current;
    if (!row || typeof ResizeObserver === "undefined") return;
    const measure = () => {
      const style = getComputedStyle(row);
      const gap = parseFloat(style.columnGap) || 0;
      const padding = (parseFloat(style.paddingLeft) || 0) + (parseFloat(style.paddingRight) || 0);
      const children = [...row.children];
      let needed = padding + gap * Math.max(children.length - 1, 0);
      for (const child of children) {
        needed += getComputedStyle(child).display === "none" ? hiddenWidth : child.getBoundingClientRect().width;
      }
      setFits(needed <= row.clientWidth);
    };
    const observer = new ResizeObserver(measure);
    observer.observe(row);
    for (const child of row.children) observer.observe(child);
    // Measured in the next frame, once that frame's layout is due anyway, and
    // committed before it is painted: measuring now would force a layout of
    // the whole page while it is being drawn.
    const frame = requestAnimationFrame(() => flushSync(measure));
    return () => {
      cancelAnimationFrame(frame);
      observer.disconnect();
    };
  }, [ref, hiddenWidth]);

  return fits;
}
