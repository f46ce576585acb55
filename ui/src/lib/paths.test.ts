import { formatCategoryName, isInside, normalizePath, pathEnds, truncatePath, visiblePath } from "./paths";

describe("truncatePath", () => {
  const forty = "/Users/someone/Library/Caches/abcdefghij"; // 40 characters
  it.each([
    ["short path stays whole", "/tmp/x", "/tmp/x"],
    ["exactly 40 characters stays whole", forty, forty],
    ["41 characters with only three parts stays whole", `/${"a".repeat(20)}/${"b".repeat(19)}`, `/${"a".repeat(20)}/${"b".repeat(19)}`],
    [
      "long absolute path keeps first directory and last two parts",
      "/Users/someone/Library/Caches/com.example.app/deep/inner/cache",
      "/Users/.../inner/cache",
    ],
    ["long relative path", "aaaaaaaaaa/bbbbbbbbbb/cccccccccc/dddddddddd/eeee", "aaaaaaaaaa/bbbbbbbbbb/.../dddddddddd/eeee"],
  ])("%s", (_, input, expected) => {
    expect(forty).toHaveLength(40);
    expect(truncatePath(input)).toBe(expected);
  });
});

describe("formatCategoryName", () => {
  it.each([
    ["browser_caches", "Browser"],
    ["xcode_derived_cache", "Xcode Derived"],
    ["node_modules", "Node Modules"],
    ["cache", "Cache"], // no leading underscore, nothing removed
    ["_cache", ""],
    ["ios-simulator", "Ios-Simulator"],
    ["3d_tools", "3d Tools"],
    ["already Upper", "Already Upper"],
    ["café_x", "Café X"],
    ["", ""],
  ])("%j reads %j", (id, expected) => {
    expect(formatCategoryName(id)).toBe(expected);
  });
});

describe("path comparison", () => {
  it.each([
    ["/a//b/", "/a/b"],
    ["/a/./b", "/a/b"],
    ["/a/../b", "/a/../b"],
    ["/", "/"],
    ["managed://docker/images", "managed://docker/images"],
  ])("normalizePath(%j) is %j", (input, expected) => {
    expect(normalizePath(input)).toBe(expected);
  });

  it.each([
    ["/a/b/c", "/a/b", true],
    ["/a/b", "/a/b/", false],
    ["/a/bc", "/a/b", false],
    ["/a/b//c", "/a/b", true],
    ["/x", "/", true],
  ])("isInside(%j, %j) is %s", (path, root, expected) => {
    expect(isInside(path, root)).toBe(expected);
  });
});

describe("path display", () => {
  it.each([
    ["a plain path stays as it is", "/h/.cache/pip", "/h/.cache/pip"],
    ["newline, tab and carriage return", "/h/a\nb\tc\rd", "/h/a\\nb\\tc\\rd"],
    ["other controls, DEL, C1 and separators by code", "/h/\u0001\u007f\u0085\u2028\u202e", "/h/\\u{1}\\u{7f}\\u{85}\\u{2028}\\u{202e}"],
    ["replacement characters and other text stay", "/h/\ufffd/é/日本", "/h/\ufffd/é/日本"],
  ])("visiblePath: %s", (_, path, expected) => {
    expect(visiblePath(path)).toBe(expected);
  });

  it.each([
    ["keeps the last component visible", "/h/p/node_modules", "/h/p", "/node_modules"],
    ["a trailing separator stays with the last component", "/h/p/cache/", "/h/p", "/cache/"],
    ["a path of one component", "cache", "", "cache"],
    ["a very long last component keeps its end", `/h/${"x".repeat(40)}end`, `/h/${"x".repeat(11)}`, `${"x".repeat(29)}end`],
    ["control characters are counted as shown", "/h/a\nb", "/h", "/a\\nb"],
  ])("pathEnds: %s", (_, path, head, tail) => {
    expect(pathEnds(path)).toEqual({ head, tail });
  });
});
