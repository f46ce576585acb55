import * as Checkbox from "@radix-ui/react-checkbox";
import { Check, Minus } from "lucide-react";
import type { SelectionState } from "../../lib/selection";

export interface SelectCheckboxProps {
  state: SelectionState;
  onChange: () => void;
  label: string;
}

/** A checkbox with a partly-ticked look for "partial". */
export function SelectCheckbox({ state, onChange, label }: SelectCheckboxProps) {
  const checked = state === "all" ? true : state === "partial" ? "indeterminate" : false;
  return (
    <Checkbox.Root
      checked={checked}
      onCheckedChange={() => onChange()}
      onClick={(event) => event.stopPropagation()}
      aria-label={label}
      className="flex h-4 w-4 shrink-0 items-center justify-center rounded border border-gray-400 bg-white text-white data-[state=checked]:border-blue-600 data-[state=checked]:bg-blue-600 data-[state=indeterminate]:border-blue-600 data-[state=indeterminate]:bg-blue-600 dark:border-gray-500 dark:bg-gray-800"
    >
      <Checkbox.Indicator>
        {checked === "indeterminate" ? (
          <Minus className="h-3 w-3" aria-hidden="true" />
        ) : (
          <Check className="h-3 w-3" aria-hidden="true" />
        )}
      </Checkbox.Indicator>
    </Checkbox.Root>
  );
}
