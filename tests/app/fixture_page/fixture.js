// Exercises the shell from a real page: commands, a progress channel, plugins, the
// permission grant and the asset fallback; reports through the log plugin.
const out = document.getElementById("out");
const handlers = new Map();
let nextChannel = 1;
// The shell hands over the JSON text of a batch: [[channel id, message], ...].
window.__KESTRUNE_CHANNEL__ = (text) => {
  for (const [id, message] of JSON.parse(text)) handlers.get(id)?.(message);
};

function channel(onmessage) {
  const id = nextChannel++;
  handlers.set(id, onmessage);
  return { __channel__: id };
}

async function invoke(cmd, args = {}) {
  try {
    // An answer arrives as its JSON text.
    const text = await window.webkit.messageHandlers.ipc.postMessage({ cmd, args });
    return { ok: true, value: JSON.parse(text) };
  } catch (e) {
    return { ok: false, error: e && e.message !== undefined ? e.message : String(e) };
  }
}

// Settles once `promise` does, or when `ms` pass first.
const within = (promise, ms) => Promise.race([promise, new Promise((r) => setTimeout(r, ms))]);

async function main() {
  const r = {};
  r.initRules = await invoke("init_rules");
  const metadata = await invoke("get_category_metadata");
  r.metadata = { ok: metadata.ok, categories: metadata.ok ? Object.keys(metadata.value).length : 0 };
  r.caseSensitive = await invoke("Init_rules");

  // The progress messages may arrive after the answer: wait for the last one.
  const events = [];
  let completed;
  const allArrived = new Promise((resolve) => (completed = resolve));
  const scan = await invoke("scan", {
    onEvent: channel((m) => {
      events.push(m.type);
      if (m.type === "completed") completed();
    }),
    maxDepth: 1,
    excludePatterns: [],
  });
  // Bounded, so that a missing "completed" shows in the report instead of a hung page.
  if (scan.ok) await within(allArrived, 10000);
  r.scan = { ok: scan.ok, error: scan.error, locations: scan.ok ? scan.value.locations.length : -1 };
  r.events = events;

  r.acl = await invoke("plugin:process|exit", { code: 0 });
  r.notFound = await invoke("plugin:fs|read_file", { path: "/etc/hostname" });
  const rid = await invoke("plugin:store|load", { path: "settings.json" });
  r.storeLoad = rid;
  r.storeSet = await invoke("plugin:store|set", { rid: rid.value, key: "projectDirectories", value: ["/fixture/projects"] });
  r.storeSave = await invoke("plugin:store|save", { rid: rid.value });

  const route = await fetch("/some/page/route");
  r.route = { status: route.status, type: route.headers.get("content-type") };

  out.textContent = JSON.stringify(r, null, 2);
  await invoke("plugin:log|log", { level: 3, message: "FIXTURE " + JSON.stringify(r) });
}

main();
