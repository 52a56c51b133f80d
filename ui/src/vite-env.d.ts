/// <reference types="svelte" />
/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_ORLUNE_PAGE_API_ORIGIN?: string;
}
