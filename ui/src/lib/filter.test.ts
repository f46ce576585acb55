import { filterLocations, MIB, parseCustomMegabytes } from "./filter";
import { filterOf, loc } from "./fixtures";

describe("filterLocations", () => {
  const locations = [
    loc("/big", { size: 3 * 1048576, risk: "HIGH" }),
    loc("/empty", { size: 0 }),
    loc("/other-category", { size: 5 * 1048576, category: "elsewhere" }),
    loc("/small", { size: 1048575, risk: "MEDIUM" }),
    loc("/exact", { size: 1048576, category: "dev" }),
  ];
  const paths = (fields: Parameters<typeof filterOf>[0]) =>
    filterLocations(locations, filterOf(fields)).map((l) => l.path);

  it.each([
    ["defaults drop empty and unknown-category locations, keeping order", {}, ["/big", "/small", "/exact"]],
    ["risk set", { riskLevels: new Set(["LOW", "MEDIUM"] as const) }, ["/small", "/exact"]],
    ["minimum size is inclusive", { minSize: 1048576 }, ["/big", "/exact"]],
    ["category set", { categories: new Set(["dev"]) }, ["/exact"]],
    ["no categories admit nothing", { categories: new Set<string>() }, []],
  ])("%s", (_, fields, expected) => {
    expect(paths(fields)).toEqual(expected);
  });
});

describe("parseCustomMegabytes", () => {
  const largest = Math.floor(Number.MAX_SAFE_INTEGER / MIB);
  it.each<[string, number | null]>([
    ["5", 5 * MIB],
    ["2.9", 2 * MIB],
    ["0", 0],
    ["", null],
    ["-1", null],
    ["abc", null],
    [String(largest), largest * MIB],
    [String(largest + 1), null],
    ["1e308", null],
    ["Infinity", null],
  ])("%j gives %s", (text, expected) => {
    expect(parseCustomMegabytes(text)).toBe(expected);
  });
});
