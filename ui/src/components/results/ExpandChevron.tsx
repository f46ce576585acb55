import { ChevronDown, ChevronRight } from "lucide-react";

/** Points down while what it opens is open, right while it is closed. */
export function ExpandChevron({ expanded }: { expanded: boolean }) {
  return expanded ? (
    <ChevronDown className="h-4 w-4" aria-hidden="true" />
  ) : (
    <ChevronRight className="h-4 w-4" aria-hidden="true" />
  );
}
