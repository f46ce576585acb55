import { filterLocations } from "./filter";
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
