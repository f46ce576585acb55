// A generated home folder for the real-window bench: `projects` JavaScript
// projects (each a package.json and a node_modules folder with one file) in
// one projects folder that the settings store names, and ten user caches, so
// a scan finds projects + 10 locations.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const GLOBAL_CACHES = [
  ".cache/pip",
  ".cache/yarn",
  ".cache/go-build",
  ".cache/thumbnails",
  ".cache/bazel",
  ".npm/_cacache",
  ".cargo/registry/cache",
  ".gradle/caches",
  ".m2/repository",
];

/** Fills `home`; answers the projects folder. */
export function makeHome(home, projects) {
  // "~/.cache" itself is the tenth location (a recursive root over the others).
  for (const [i, folder] of GLOBAL_CACHES.entries()) {
    mkdirSync(join(home, folder), { recursive: true });
    writeFileSync(join(home, folder, "blob.bin"), Buffer.alloc(4096 * (i + 1), i));
  }
  const root = join(home, "projects");
  for (let i = 0; i < projects; i++) {
    // A hundred projects per folder keeps the directories small.
    const project = join(root, `g${String(Math.floor(i / 100)).padStart(3, "0")}`, `app-${i}`);
    mkdirSync(join(project, "node_modules"), { recursive: true });
    writeFileSync(join(project, "package.json"), "{}\n");
    writeFileSync(join(project, "node_modules", "index.js"), Buffer.alloc(512 + ((i * 7919) % 8192), 97));
  }
  const store = join(home, ".local/share/com.kestrune.app");
  mkdirSync(store, { recursive: true });
  writeFileSync(join(store, "settings.json"), JSON.stringify({ projectDirectories: [root] }));
  return root;
}
