import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";

// Bundles scene.ts with the fake shell into one classic script for capture.sh:
//   vite build --config screenshots/vite.config.ts --outDir DIR
export default defineConfig({
  publicDir: false,
  logLevel: "warn",
  build: {
    target: "es2022",
    emptyOutDir: false,
    lib: {
      entry: fileURLToPath(new URL("scene.ts", import.meta.url)),
      formats: ["iife"],
      name: "orluneScene",
      fileName: () => "scene.js",
    },
  },
});
