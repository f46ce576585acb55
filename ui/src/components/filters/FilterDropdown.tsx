import * as Popover from "@radix-ui/react-popover";
import { Check, ChevronsUpDown } from "lucide-react";
import { createContext, useContext, useState, type ReactNode } from "react";
import { SteadyLabel } from "../SteadyLabel";

interface DropdownContextValue {
  closeOnSelect: boolean;
  close: () => void;
}

const DropdownContext = createContext<DropdownContextValue>({ closeOnSelect: false, close: () => {} });

export interface FilterDropdownProps {
  /** Text of the trigger. */
  label: string;
  /** Accessible name of the trigger, which shows only the chosen value. */
  name: string;
  minTriggerWidth: number;
  /** Every label the trigger may show; it keeps the width of the widest, so neighbours stay put. */
  widthLabels?: readonly string[];
  panelWidth?: number;
  onReset?: () => void;
  resetDisabled?: boolean;
  closeOnSelect: boolean;
  children: ReactNode;
}

/** A bordered trigger that opens a panel of entries below it. */
export function FilterDropdown({
  label,
  name,
  minTriggerWidth,
  widthLabels = [],
  panelWidth,
  onReset,
  resetDisabled = false,
  closeOnSelect,
  children,
}: FilterDropdownProps) {
  const [open, setOpen] = useState(false);
  const close = () => setOpen(false);
  return (
    <Popover.Root open={open} onOpenChange={setOpen}>
      <Popover.Trigger asChild>
        <button
          type="button"
          aria-label={`${name}: ${label}`}
          style={{ minWidth: minTriggerWidth }}
          className="inline-flex items-center justify-between gap-2 rounded-md border border-gray-300 bg-white px-2.5 py-1 text-sm tabular-nums text-gray-800 hover:bg-gray-50 dark:border-gray-600 dark:bg-gray-800 dark:text-gray-100 dark:hover:bg-gray-700"
        >
          <SteadyLabel label={label} labels={widthLabels} className="min-w-0 text-left" />
          <ChevronsUpDown className="h-3.5 w-3.5 shrink-0 text-gray-400" aria-hidden="true" />
        </button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content
          align="start"
          sideOffset={4}
          aria-label={name}
          style={panelWidth !== undefined ? { width: panelWidth } : undefined}
          className="z-50 min-w-[10rem] rounded-md border border-gray-200 bg-white p-1 text-sm shadow-lg dark:border-gray-700 dark:bg-gray-900"
        >
          <DropdownContext.Provider value={{ closeOnSelect, close }}>
            <div className="flex flex-col">{children}</div>
            {onReset && (
              <>
                <div className="my-1 h-px bg-gray-200 dark:bg-gray-700" role="separator" />
                <button
                  type="button"
                  disabled={resetDisabled}
                  onClick={onReset}
                  className="rounded px-2 py-1.5 text-left text-gray-700 hover:bg-gray-100 disabled:cursor-default disabled:text-gray-300 disabled:hover:bg-transparent dark:text-gray-200 dark:hover:bg-gray-800 dark:disabled:text-gray-600"
                >
                  Reset
                </button>
              </>
            )}
          </DropdownContext.Provider>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

export interface ChoiceEntryProps {
  chosen: boolean;
  onSelect: () => void;
  children: ReactNode;
}

/** An entry that picks one value; the chosen one is highlighted. */
export function ChoiceEntry({ chosen, onSelect, children }: ChoiceEntryProps) {
  const { closeOnSelect, close } = useContext(DropdownContext);
  return (
    <button
      type="button"
      aria-pressed={chosen}
      onClick={() => {
        onSelect();
        if (closeOnSelect) close();
      }}
      className={`rounded px-2 py-1.5 text-left ${
        chosen
          ? "bg-blue-50 font-medium text-blue-700 dark:bg-blue-900/40 dark:text-blue-300"
          : "text-gray-800 hover:bg-gray-100 dark:text-gray-100 dark:hover:bg-gray-800"
      }`}
    >
      {children}
    </button>
  );
}

export interface CheckEntryProps {
  checked: boolean;
  onToggle: () => void;
  /** Accessible name of the entry. */
  name: string;
  children: ReactNode;
}

/** An entry with a checkbox; a click anywhere on it toggles. */
export function CheckEntry({ checked, onToggle, name, children }: CheckEntryProps) {
  const { closeOnSelect, close } = useContext(DropdownContext);
  return (
    <button
      type="button"
      role="checkbox"
      aria-checked={checked}
      aria-label={name}
      onClick={() => {
        onToggle();
        if (closeOnSelect) close();
      }}
      className="flex items-center gap-2 rounded px-2 py-1.5 text-left text-gray-800 hover:bg-gray-100 dark:text-gray-100 dark:hover:bg-gray-800"
    >
      <span
        aria-hidden="true"
        className={`flex h-4 w-4 shrink-0 items-center justify-center rounded border ${
          checked ? "border-blue-600 bg-blue-600 text-white" : "border-gray-400 bg-white dark:border-gray-500 dark:bg-gray-800"
        }`}
      >
        {checked && <Check className="h-3 w-3" />}
      </span>
      {children}
    </button>
  );
}

export function EntryDivider() {
  return <div className="my-1 h-px bg-gray-200 dark:bg-gray-700" role="separator" />;
}
