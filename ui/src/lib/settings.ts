import type { Preferences, Settings } from "./types";

// The page's own service origin, used only when the stored settings could not be read and
// the user saves anyway. A deployment value, fixed at build time.
export const PAGE_API_ORIGIN: string = import.meta.env.VITE_ORLUNE_PAGE_API_ORIGIN ?? "https://orlune.app";

export function initialSettings(): Settings {
  return {
    hotkey: "F9",
    cancelHotkey: "F8",
    language: "auto",
    autoPaste: true,
    apiBaseUrl: PAGE_API_ORIGIN,
    initialPrompt: "",
  };
}

export function initialPreferences(): Preferences {
  return {
    autostart: false,
    microphone: "",
    recordingMode: "toggle",
    pasteMethod: "auto",
    restoreClipboard: false,
    sounds: true,
    history: true,
  };
}

// How the paste is typed (the preference pasteMethod), in the order offered.
export const PASTE_METHODS = [
  { value: "auto", label: "Tự động" },
  { value: "ctrl-v", label: "Ctrl+V" },
  { value: "ctrl-shift-v", label: "Ctrl+Shift+V" },
  { value: "shift-insert", label: "Shift+Insert" },
] as const;

export const LANGUAGES = [
  { value: "auto", label: "Tự động phát hiện" },
  { value: "vi", label: "Tiếng Việt" },
  { value: "en", label: "English" },
  { value: "ja", label: "日本語" },
  { value: "ko", label: "한국어" },
  { value: "zh", label: "中文" },
  { value: "fr", label: "Français" },
] as const;

export const RECORDING_MODES = [
  { value: "toggle", label: "Bấm để bật/tắt" },
  { value: "hold", label: "Giữ để nói" },
] as const;
