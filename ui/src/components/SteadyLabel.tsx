export interface SteadyLabelProps {
  label: string;
  labels: readonly string[];
  className?: string;
}

/**
 * Shows `label` at the width of the widest of `labels`, so that a control
 * keeps its size when its text changes: the texts share one grid cell and
 * only `label` is visible.
 */
export function SteadyLabel({ label, labels, className = "" }: SteadyLabelProps) {
  return (
    <span className={`grid ${className}`}>
      <span className="truncate [grid-area:1/1]">{label}</span>
      {labels.map((text) => (
        <span key={text} className="invisible whitespace-nowrap [grid-area:1/1]" aria-hidden="true">
          {text}
        </span>
      ))}
    </span>
  );
}
