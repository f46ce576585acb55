import { useRef, useState } from "react";
import { useFitsOnOneLine } from "../../hooks/useFitsOnOneLine";
import { MIB, oversizedMegabytes, parseCustomMegabytes } from "../../lib/filter";
import { formatCategoryName } from "../../lib/paths";
import { compareCodeUnits } from "../../lib/sorting";
import type { FilterState, GroupBy, RiskLevel, SortBy } from "../../lib/types";
import { defaultFilterState, useApp } from "../../state/AppContext";
import { RISK_LABELS, RiskBadge } from "../results/RiskBadge";
import { CheckEntry, ChoiceEntry, EntryDivider, FilterDropdown } from "./FilterDropdown";

const GROUP_OPTIONS: [GroupBy, string][] = [
  ["risk", "Risk"],
  ["category", "Category"],
  ["name", "Name"],
];

const SORT_OPTIONS: [SortBy, string][] = [
  ["size-desc", "Size (largest)"],
  ["size-asc", "Size (smallest)"],
  ["priority-desc", "Risk (high first)"],
  ["priority-asc", "Risk (low first)"],
  ["name", "Name (A-Z)"],
  ["path", "Path (A-Z)"],
];

const RISKS: RiskLevel[] = ["LOW", "MEDIUM", "HIGH"];

const DIVIDER_WIDTH = 1;

const SIZE_PRESETS: [string, number][] = [
  ["10 MB", 10 * MIB],
  ["100 MB", 100 * MIB],
  ["1 GB", 1024 * MIB],
];

/** The set with `value` toggled, except that its last member stays. */
function toggleKeepingOne<T>(set: ReadonlySet<T>, value: T): Set<T> | null {
  if (set.has(value)) {
    if (set.size <= 1) return null;
    const next = new Set(set);
    next.delete(value);
    return next;
  }
  return new Set([...set, value]);
}

function Caption({ children }: { children: string }) {
  return <span className="text-xs text-gray-500 dark:text-gray-400">{children}</span>;
}

/** A captioned dropdown of one choice among `options`, closed by the choice. */
function ChoiceFilter<T extends string>({
  caption,
  options,
  value,
  minTriggerWidth,
  onChoose,
}: {
  caption: string;
  options: [T, string][];
  value: T;
  minTriggerWidth: number;
  onChoose: (value: T) => void;
}) {
  return (
    <div className="flex items-center gap-2">
      <Caption>{`${caption}:`}</Caption>
      <FilterDropdown
        name={caption}
        label={options.find(([option]) => option === value)?.[1] ?? value}
        minTriggerWidth={minTriggerWidth}
        widthLabels={options.map(([, text]) => text)}
        closeOnSelect
      >
        {options.map(([option, text]) => (
          <ChoiceEntry key={option} chosen={option === value} onSelect={() => onChoose(option)}>
            {text}
          </ChoiceEntry>
        ))}
      </FilterDropdown>
    </div>
  );
}

function CustomSizeBox({ onValue }: { onValue: (bytes: number) => void }) {
  // Only what the user typed: starts empty each time the panel opens.
  const [text, setText] = useState("");
  return (
    <label className="flex items-center gap-2 px-2 py-1.5">
      <input
        type="number"
        min={0}
        placeholder="Custom"
        aria-label="Custom minimum size"
        value={text}
        onChange={(event) => {
          const largest = oversizedMegabytes(event.target.value);
          if (largest !== null) {
            setText(String(largest));
            onValue(largest * MIB);
            return;
          }
          setText(event.target.value);
          const bytes = parseCustomMegabytes(event.target.value);
          if (bytes !== null) onValue(bytes);
        }}
        className="w-24 rounded border border-gray-300 bg-white px-2 py-1 text-sm dark:border-gray-600 dark:bg-gray-800"
      />
      <span className="text-gray-500 dark:text-gray-400">MB</span>
    </label>
  );
}

/** Grouping, sort order and the risk, category and size filters of the results list. */
export function FilterBar() {
  const { filterState, setFilterState, availableCategories, categoryMetadata } = useApp();
  const { groupBy, sortBy, riskLevels, categories, minSize } = filterState;

  const change = <K extends keyof FilterState>(key: K, value: FilterState[K]) =>
    setFilterState((previous) => ({ ...previous, [key]: value }));

  const allRisks = riskLevels.size === RISKS.length;
  const allCategories = categories.size === availableCategories.size;
  const categoryIds = [...availableCategories].sort(compareCodeUnits);
  const categoryName = (id: string) =>
    (Object.hasOwn(categoryMetadata, id) ? categoryMetadata[id]?.name : undefined) || formatCategoryName(id);

  // The divider only makes sense between the two halves of a single line.
  const barRef = useRef<HTMLDivElement>(null);
  const oneLine = useFitsOnOneLine(barRef, DIVIDER_WIDTH);

  const defaults = defaultFilterState();
  const atDefaults =
    groupBy === defaults.groupBy && sortBy === defaults.sortBy && allRisks && allCategories && minSize === 0;

  const resetAll = () =>
    setFilterState({ ...defaults, categories: new Set(availableCategories) });

  return (
    <div
      ref={barRef}
      data-testid="filter-bar"
      className="flex flex-wrap items-center gap-x-4 gap-y-2 border-b border-gray-200 px-4 py-2 dark:border-gray-800"
    >
      <ChoiceFilter
        caption="Group"
        options={GROUP_OPTIONS}
        value={groupBy}
        minTriggerWidth={96}
        onChoose={(value) => change("groupBy", value)}
      />
      <ChoiceFilter
        caption="Sort"
        options={SORT_OPTIONS}
        value={sortBy}
        minTriggerWidth={136}
        onChoose={(value) => change("sortBy", value)}
      />
      <div
        className={`${oneLine ? "block" : "hidden"} h-6 w-px bg-gray-200 dark:bg-gray-700`}
        data-testid="filter-divider"
        aria-hidden="true"
      />
      <div className="flex items-center gap-2">
        <Caption>Risk:</Caption>
        <FilterDropdown
          name="Risk"
          label={allRisks ? "All" : `${riskLevels.size} selected`}
          minTriggerWidth={96}
          widthLabels={["All", `${RISKS.length - 1} selected`]}
          closeOnSelect={false}
          onReset={() => change("riskLevels", new Set(RISKS))}
          resetDisabled={allRisks}
        >
          {RISKS.map((risk) => (
            <CheckEntry
              key={risk}
              name={RISK_LABELS[risk]}
              checked={riskLevels.has(risk)}
              onToggle={() => {
                const next = toggleKeepingOne(riskLevels, risk);
                if (next) change("riskLevels", next);
              }}
            >
              <RiskBadge risk={risk} />
            </CheckEntry>
          ))}
        </FilterDropdown>
      </div>
      <div className="flex items-center gap-2">
        <Caption>Category:</Caption>
        <FilterDropdown
          name="Category"
          label={allCategories ? "All" : `${categories.size} selected`}
          minTriggerWidth={96}
          widthLabels={["All", `${Math.max(availableCategories.size - 1, 1)} selected`]}
          panelWidth={256}
          closeOnSelect={false}
          onReset={() => change("categories", new Set(availableCategories))}
          resetDisabled={allCategories}
        >
          <div className="flex max-h-72 flex-col overflow-y-auto">
            {categoryIds.map((id) => (
              <CheckEntry
                key={id}
                name={categoryName(id)}
                checked={categories.has(id)}
                onToggle={() => {
                  const next = toggleKeepingOne(categories, id);
                  if (next) change("categories", next);
                }}
              >
                <span className="truncate">{categoryName(id)}</span>
              </CheckEntry>
            ))}
          </div>
        </FilterDropdown>
      </div>
      <div className="flex items-center gap-2">
        <Caption>Minimum size:</Caption>
        <FilterDropdown
          name="Minimum size"
          label={minSize === 0 ? "All" : `${Math.round(minSize / MIB)} MB`}
          minTriggerWidth={96}
          widthLabels={["All", ...SIZE_PRESETS.map(([, bytes]) => `${bytes / MIB} MB`)]}
          closeOnSelect={false}
          onReset={() => change("minSize", 0)}
          resetDisabled={minSize === 0}
        >
          {SIZE_PRESETS.map(([text, bytes]) => (
            <ChoiceEntry key={text} chosen={minSize === bytes} onSelect={() => change("minSize", bytes)}>
              {text}
            </ChoiceEntry>
          ))}
          <EntryDivider />
          <CustomSizeBox onValue={(bytes) => change("minSize", bytes)} />
        </FilterDropdown>
      </div>
      <button
        type="button"
        onClick={resetAll}
        disabled={atDefaults}
        className="ml-auto rounded-md px-3 py-1 text-sm text-gray-700 hover:bg-gray-100 disabled:cursor-default disabled:text-gray-300 disabled:hover:bg-transparent dark:text-gray-200 dark:hover:bg-gray-800 dark:disabled:text-gray-600"
      >
        Reset All
      </button>
    </div>
  );
}
