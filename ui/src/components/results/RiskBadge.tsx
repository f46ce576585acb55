import type { RiskLevel } from "../../lib/types";

export const RISK_LABELS: Record<RiskLevel, string> = {
  LOW: "Low Risk",
  MEDIUM: "Medium Risk",
  HIGH: "High Risk",
};

const RISK_COLOURS: Record<RiskLevel, string> = {
  LOW: "bg-green-100 text-green-800 dark:bg-green-900/50 dark:text-green-300",
  MEDIUM: "bg-yellow-100 text-yellow-800 dark:bg-yellow-900/50 dark:text-yellow-300",
  HIGH: "bg-red-100 text-red-800 dark:bg-red-900/50 dark:text-red-300",
};

export function RiskBadge({ risk }: { risk: RiskLevel }) {
  return (
    <span
      data-risk={risk}
      className={`inline-flex shrink-0 items-center rounded-full px-2 py-0.5 text-xs font-medium ${RISK_COLOURS[risk] ?? ""}`}
    >
      {RISK_LABELS[risk] ?? risk}
    </span>
  );
}
