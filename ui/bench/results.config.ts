import { profilingBuild } from "./profiling.config.ts";

// Builds the results-list bench page (results.html) into out/results/.
export default profilingBuild("./out/results", "./results.html");
