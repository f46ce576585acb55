import { useVirtualizer } from "@tanstack/react-virtual";
import { useRef, type KeyboardEvent, type ReactNode } from "react";

export interface VirtualLinesProps {
  count: number;
  /** Height of every line, in px. */
  lineHeight: number;
  /** Height of the scrolling box at most, in px. */
  maxHeight: number;
  renderLine: (index: number) => ReactNode;
  label: string;
  testId?: string;
}

/**
 * A scrolling list of fixed-height lines of which only those in view (and a
 * few beyond) are drawn, so that a dialog opens as fast with thousands. The
 * list takes the focus with Tab and scrolls with the arrow, page and
 * Home/End keys.
 */
export function VirtualLines({ count, lineHeight, maxHeight, renderLine, label, testId }: VirtualLinesProps) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const height = Math.min(maxHeight, count * lineHeight);
  const virtualizer = useVirtualizer({
    count,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => lineHeight,
    overscan: 5,
    initialRect: { width: 0, height },
  });

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const box = event.currentTarget;
    const page = Math.max(lineHeight, height - lineHeight);
    const steps: Record<string, number> = {
      ArrowDown: lineHeight,
      ArrowUp: -lineHeight,
      PageDown: page,
      PageUp: -page,
      " ": event.shiftKey ? -page : page,
      End: Number.POSITIVE_INFINITY,
      Home: Number.NEGATIVE_INFINITY,
    };
    const step = steps[event.key];
    if (step === undefined || event.target !== box) return;
    event.preventDefault();
    const limit = Math.max(0, virtualizer.getTotalSize() - height);
    box.scrollTop = Math.min(limit, Math.max(0, box.scrollTop + step));
  };

  return (
    <div
      ref={scrollRef}
      role="list"
      aria-label={label}
      data-testid={testId}
      tabIndex={0}
      onKeyDown={onKeyDown}
      className="shrink-0 overflow-y-auto rounded border border-gray-200 focus:outline-none focus-visible:ring-2 focus-visible:ring-blue-500 dark:border-gray-700"
      style={{ height: height + 2 }}
    >
      <div className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((item) => (
          <div
            key={item.key}
            role="listitem"
            className="absolute left-0 top-0 w-full px-2"
            style={{ height: item.size, transform: `translateY(${item.start}px)` }}
          >
            {renderLine(item.index)}
          </div>
        ))}
      </div>
    </div>
  );
}
