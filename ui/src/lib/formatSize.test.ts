import { formatSize } from "./formatSize";

describe("formatSize", () => {
  it.each([
    [0, "0.00 B"],
    [1023, "1023.00 B"],
    [1024, "1.00 KB"],
    [1536, "1.50 KB"],
    [1024 * 1.125, "1.13 KB"],
    // 1.005 is held a hair below the half in binary; it still rounds up.
    [1029.12, "1.01 KB"],
    [1024 * 1.004, "1.00 KB"],
    [1024 * 1024 - 1, "1024.00 KB"],
    [5 * 1024 ** 3, "5.00 GB"],
    [1024 ** 4, "1.00 TB"],
    // 1.0649999... TB: just below the half, so it stays at 1.06.
    [1170979883578, "1.06 TB"],
    [1170979883582, "1.07 TB"],
    [1024 ** 5, "1024.00 TB"],
    [3 * 1024 ** 6, "3145728.00 TB"],
  ])("%d bytes read %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});
