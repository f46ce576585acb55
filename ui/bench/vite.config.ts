import { profilingBuild } from "./profiling.config.ts";

// Builds the scan-progress bench page (index.html) into out/.
export default profilingBuild("./out");
