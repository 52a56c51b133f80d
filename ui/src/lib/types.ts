// Records exchanged with the native side and the service, as the page reads them.

export interface Subscription {
  active: boolean;
  renewsAt?: string | null;
}

export interface Account {
  userId?: string;
  email?: string;
  name?: string;
  avatarUrl?: string | null;
  freeRemainingSeconds: number;
  walletBalanceVnd: number;
  subscription: Subscription;
}

export interface Settings {
  hotkey: string;
  cancelHotkey: string;
  language: string;
  autoPaste: boolean;
  apiBaseUrl: string;
  initialPrompt: string;
}

/** Choices beyond the settings record, with their own commands; every member is required. */
export interface Preferences {
  autostart: boolean;
  /** The source's stable name; "" records from the system's default. */
  microphone: string;
  recordingMode: "toggle" | "hold";
  pasteMethod: "auto" | "ctrl-v" | "ctrl-shift-v" | "shift-insert";
  restoreClipboard: boolean;
  sounds: boolean;
  /** Keep the recent transcripts on this machine; turning it off deletes them. */
  history: boolean;
}

/** An input the sound server offers (list_microphones, and the event microphones). */
export interface Microphone {
  name: string;
  description: string;
}

/** Where the global hotkeys stand (the command hotkey_status and the event hotkey-status). */
export interface HotkeyStatus {
  answered: boolean;
  route: "keyGrabs" | "portal" | "none" | null;
  gnome: boolean;
  gnomeAsks: boolean;
  gnomeCustomShortcuts: boolean;
  /** False where the desktop cannot report the key's release (its own shortcuts run us). */
  holdToTalk: boolean;
  hotkeys: {
    name: "record" | "cancel" | "show";
    accelerator: string;
    state: "pending" | "bound" | "failed";
    error: string | null;
  }[];
  commands: { name: "record" | "cancel" | "show"; command: string }[];
}

export type DictationState = "idle" | "listening" | "transcribing" | "error";

export interface StatusEvent {
  state: string;
  message: string;
}

/** A recording whose dictation did not become text, kept for a retry (kept_recordings). */
/** A recent transcript (recent_transcripts, and the event transcript-added). */
export interface Transcript {
  text: string;
  at: number; // milliseconds since the epoch
  seconds: number; // length of the audio
}

export interface KeptRecording {
  id: string;
  keptAt: number; // milliseconds since the epoch
  seconds: number;
  error: string;
}

export interface PaymentCreated {
  paymentId: string;
  status: string;
  amountVnd: number;
  code: string;
  qrUrl: string;
}

export interface PaymentStatus {
  status: string;
}
