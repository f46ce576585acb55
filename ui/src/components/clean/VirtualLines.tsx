import { useVirtualizer } from "@tanstack/react-virtual";
import { useRef, type ReactNode } from "react";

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
 * few beyond) are drawn, so that a dialog opens as fast with thousands.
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
  return (
    <div
      ref={scrollRef}
      role="list"
      aria-label={label}
      data-testid={testId}
      className="overflow-y-auto rounded border border-gray-200 dark:border-gray-700"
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
