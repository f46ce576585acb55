import {
  elevationCandidates,
  elevationTargets,
  isPermissionDenied,
  mergeElevated,
  planClean,
  removedLocationPaths,
  withoutLocations,
} from "./cleanPlan";
import { loc } from "./fixtures";
import type { CleanResult, ScanResult } from "./types";

const denied = "Permission denied (os error 13)";
const result = (removed: string[], failed: [string, string][] = [], bytesFreed = 0): CleanResult => ({
  removed,
  failed,
  bytesFreed,
});

describe("planClean", () => {
  const locations = [
    loc("/a"),
    loc("managed://docker/images", { managedStrategy: "docker", managedOptionId: "images" }),
    loc("/b"),
    loc("managed://other/x", { managedStrategy: "other", managedOptionId: "x" }),
    loc("managed://docker/volumes", { managedStrategy: "docker", managedOptionId: "volumes" }),
    loc("managed://half", { managedStrategy: "docker" }),
  ];

  it("splits by command, keeping selection order and first appearance of strategies", () => {
    const selected = ["managed://docker/volumes", "/b", "managed://other/x", "managed://docker/images", "/a", "managed://half", "/unknown"];
    expect(planClean(selected, locations)).toEqual({
      ordinary: ["/b", "/a", "managed://half", "/unknown"],
      managed: [
        { strategy: "docker", options: ["volumes", "images"] },
        { strategy: "other", options: ["x"] },
      ],
    });
  });

  it("with managed locations only there are no ordinary paths", () => {
    expect(planClean(["managed://docker/images"], locations).ordinary).toEqual([]);
  });
});

describe("the administrator step", () => {
  it.each([
    ["Permission denied (os error 13)", true],
    ["rm: PERMISSION DENIED here", true],
    ["error: permission Denied", true],
    ["permission  denied", false],
    ["Operation not permitted (os error 1)", false],
  ])("%j matches: %s", (message, expected) => {
    expect(isPermissionDenied(message)).toBe(expected);
  });

  it("offers permission failures of paths, in order, but not of managed caches", () => {
    const running = result([], [
      ["/b", denied],
      ["/x", "Directory not empty (os error 39)"],
      ["managed://docker/images", "Got permission denied while trying to connect"],
      ["/a", "permission denied"],
    ]);
    expect(elevationCandidates(running)).toEqual(["/b", "/a"]);
  });

  it("replaces what was retried by its outcome and keeps what it did not report", () => {
    const running = result(["/ok"], [
      ["/b", denied],
      ["/x", "Directory not empty (os error 39)"],
      ["/a", denied],
      ["/kept/entry", denied],
    ], 10);
    const answer = result(["/b"], [["/a", "Read-only file system (os error 30)"]], 5);
    const { askedFor } = elevationTargets(["/b", "/a", "/kept/entry"], [loc("/b"), loc("/a")], ["/b", "/a"]);
    expect(mergeElevated(running, askedFor, answer)).toEqual(
      result(["/ok", "/b"], [
        ["/x", "Directory not empty (os error 39)"],
        ["/kept/entry", denied],
        ["/a", "Read-only file system (os error 30)"],
      ], 15),
    );
  });
});

describe("failures inside a kept folder", () => {
  // ~/.cache keeps its folder and was requested; its files are what failed.
  const locations = [
    loc("/h/.cache", { preserveRoot: true }),
    loc("/h/.cache/pip"),
    loc("/h/.cache/deep", { preserveRoot: true }),
    loc("/var/cache/apt/archives", { preserveRoot: true }),
    loc("/h/locked"),
  ];
  const requested = ["/h/.cache", "/h/.cache/deep", "/h/locked"];

  it("ask for the kept location's path, once, while other failures ask for themselves", () => {
    const failures = ["/h/.cache/a.bin", "/h/.cache/pip", "/h/.cache//b.bin", "/h/.cache/deep/x/y", "/h/locked", "/var/cache/apt/archives/p.deb"];
    const { paths, askedFor } = elevationTargets(failures, locations, requested);
    expect(paths).toEqual(["/h/.cache", "/h/.cache/pip", "/h/.cache/deep", "/h/locked", "/var/cache/apt/archives/p.deb"]);
    expect(askedFor.get("/h/.cache/b.bin")).toBe("/h/.cache");
    expect(askedFor.get("/h/.cache/deep/x/y")).toBe("/h/.cache/deep");
  });

  it("are replaced by what the privileged removal reported for the folder, and it counts as removed once", () => {
    const running = result(["/h/.cache"], [["/h/.cache/a.bin", denied], ["/h/.cache/c.bin", denied]], 7);
    const { askedFor } = elevationTargets(["/h/.cache/a.bin", "/h/.cache/c.bin"], locations, requested);
    expect(mergeElevated(running, askedFor, result(["/h/.cache"], [], 3))).toEqual(result(["/h/.cache"], [], 10));
    // Not reported on at all (dropped by the back end): the failures stay.
    expect(mergeElevated(running, askedFor, result([]))).toEqual(running);
    // A file the privileged removal could not remove either is its new failure.
    const again = result([], [["/h/.cache/c.bin", "Read-only file system (os error 30)"]]);
    expect(mergeElevated(running, askedFor, again).failed).toEqual([["/h/.cache/c.bin", "Read-only file system (os error 30)"]]);
  });
});

describe("removedLocationPaths", () => {
  const scan = (paths: string[], parentMap: Record<string, string> = {}): ScanResult => ({
    locations: paths.map((p) => loc(p)),
    parentMap,
    otherSizes: {},
  });
  const gone = (s: ScanResult, requested: string[], r: CleanResult) => [...removedLocationPaths(s, requested, r)].sort();

  it("matches exactly reported paths, also spelled with extra separators", () => {
    const s = scan(["/a", "/b/", "managed://docker/images", "/c"]);
    expect(gone(s, ["/a", "/b/"], result(["/a", "/b", "managed://docker/images"]))).toEqual(["/a", "/b/", "managed://docker/images"]);
  });

  it("pairs a canonical form with the requested path it came from through a link", () => {
    // /home/u is a link to /data/home/u; both projects have a node_modules.
    const s = scan(["/home/u/p1/node_modules", "/home/u/p2/node_modules", "/home/u/p3/node_modules"]);
    const requested = ["/home/u/p1/node_modules", "/home/u/p2/node_modules", "/home/u/p3/node_modules"];
    const answer = result(["/data/home/u/p2/node_modules"], [["/data/home/u/p1/node_modules", denied]]);
    expect(gone(s, requested, answer)).toEqual(["/home/u/p2/node_modules"]);
  });

  it("never takes out a location that was not requested or shares no name", () => {
    const s = scan(["/link/cache", "/elsewhere/cache"]);
    expect(gone(s, ["/link/cache"], result(["/real/target"]))).toEqual([]);
    expect(gone(s, ["/link/cache"], result(["/real/cache"]))).toEqual(["/link/cache"]);
  });

  it("takes out nested locations that went with their parent, unless a failure touched them", () => {
    const s = scan(["/link/root", "/link/root/a", "/link/root/b", "/link/root/b/c"], {
      "/link/root/a": "/link/root",
      "/link/root/b": "/link/root",
      "/link/root/b/c": "/link/root/b",
    });
    const answer = result(["/real/root"], [["/real/root/b", denied]]);
    expect(gone(s, ["/link/root"], answer)).toEqual(["/link/root", "/link/root/a"]);
  });

  it("withoutLocations keeps the maps and the order", () => {
    const s = scan(["/a", "/b", "/c"], { "/b": "/a" });
    const next = withoutLocations(s, new Set(["/b"]));
    expect(next.locations.map((l) => l.path)).toEqual(["/a", "/c"]);
    expect(next.parentMap).toBe(s.parentMap);
  });
});
