/// <reference types="vite/client" />

// The version from the file VERSION, put in by the build (vite.config.ts).
declare const __KESTRUNE_VERSION__: string;
