import { SlicedSort } from "./slicedSort";

// Pairs sorted by their first number only, so that stability shows in the second.
const pairs = (n: number, seed: number): [number, number][] => {
  let x = seed;
  return Array.from({ length: n }, (_, i) => {
    x = (x * 1103515245 + 12345) % 2 ** 31;
    return [x % 97, i];
  });
};
const byFirst = (a: [number, number], b: [number, number]) => a[0] - b[0];

describe("SlicedSort", () => {
  it.each([0, 1, 2, 255, 256, 257, 1000, 5000])("sorts %i items stably, in one go or one step at a time", (n) => {
    const items = pairs(n, n + 1);
    const expected = [...items].sort(byFirst);

    expect(new SlicedSort(items, byFirst).run()).toBe(true);
    const whole = new SlicedSort(items, byFirst);
    whole.run();
    expect(whole.result).toEqual(expected);

    // A clock that is always up: every call does the least work it can.
    const sliced = new SlicedSort(items, byFirst);
    let calls = 0;
    while (!sliced.run(() => true)) calls++;
    expect(sliced.result).toEqual(expected);
    if (n >= 1000) expect(calls).toBeGreaterThan(n / 256);
  });

  it("leaves its input alone and refuses to answer before it is done", () => {
    const items = pairs(600, 7);
    const before = items.map((p) => p.join());
    const sort = new SlicedSort(items, byFirst);
    sort.run(() => true);
    expect(() => sort.result).toThrow();
    sort.run();
    expect(items.map((p) => p.join())).toEqual(before);
  });
});
