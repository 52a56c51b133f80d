// A stand-in for the object the shell injects as window.__ORLUNE__ (docs/bridge.md), shared by
// the page's tests and by the screenshot scenes, so both see the shell's behaviour:
// - calls and replies travel as JSON, and the shell's failures are always texts;
// - a shell operation first passes the main window's permission check, built from the same
//   manifest/permissions.json the shell compiles in, then must exist in this build, then
//   checks its arguments, each step failing with the shell's own text;
// - an event reaches the page once per emit while at least one listener id holds its name.
// Commands and operations answer from per-test responders, and every call is recorded.
import permissions from "../../../manifest/permissions.json";
import type { Account, HotkeyStatus, Settings } from "../lib/types";
import { initialPreferences } from "../lib/settings";

export type Responder = (args: Record<string, unknown>) => unknown;

export interface Call {
  kind: "invoke" | "plugin";
  name: string;
  args: Record<string, unknown>;
}

/** What the fake shell reports as the program's version; the real one comes from the build. */
export const APP_VERSION = "0.0.0-test";

export const ACCOUNT: Account = {
  userId: "u1",
  email: "an@example.com",
  name: "An",
  avatarUrl: null,
  freeRemainingSeconds: 300,
  walletBalanceVnd: 20000,
  subscription: { active: false, renewsAt: null },
};

export const SETTINGS: Settings = {
  hotkey: "F9",
  cancelHotkey: "F8",
  language: "auto",
  autoPaste: true,
  apiBaseUrl: "https://api.orlune.app",
  initialPrompt: "",
};

/** Where the hotkeys stand by default: grabbed on X11 and all three bound. */
export function hotkeyStatus(changes: Partial<HotkeyStatus> = {}): HotkeyStatus {
  return {
    answered: true,
    route: "keyGrabs",
    gnome: false,
    gnomeAsks: false,
    gnomeCustomShortcuts: false,
    holdToTalk: true,
    hotkeys: [
      { name: "record", accelerator: "F9", state: "bound", error: null },
      { name: "cancel", accelerator: "F8", state: "bound", error: null },
      { name: "show", accelerator: "Ctrl+Alt+S", state: "bound", error: null },
    ],
    commands: [],
    ...changes,
  };
}

export interface Deferred<T = unknown> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// The shell's texts (src/page/bridge.cpp, page_bridge.cpp, permissions.cpp).
const commandNotFound = (name: string) => `Command ${name} not found`;
const notAvailable = (operation: string) => `${operation} is not available`;
const notAllowed = (operation: string) => `${operation} not allowed on window \`${permissions.window}\``;
const invalidArgs = (key: string, command: string, reason: string) =>
  `invalid args \`${key}\` for command \`${command}\`: ${reason}`;
const missingKey = (command: string, key: string) => `command ${command} missing required key ${key}`;

const GRANTED = new Set(
  Object.entries(permissions.granted as Record<string, string[]>).flatMap(([group, ops]) =>
    ops.map((op) => `${group}.${op}`),
  ),
);
const SCOPES = permissions.scopes as Record<string, string[]>;

// JSON type names as the shell's JSON library spells them in its argument errors.
function typeName(value: unknown): string {
  if (value === null) return "null";
  if (Array.isArray(value)) return "array";
  if (typeof value === "boolean") return "boolean";
  return typeof value;
}

function globMatches(pattern: string, text: string): boolean {
  const escaped = pattern.split("*").map((part) => part.replace(/[.+?^${}()|[\]\\]/g, "\\$&"));
  return new RegExp(`^${escaped.join(".*")}$`, "s").test(text);
}

function stringArg(args: Record<string, unknown>, operation: string, key: string): string {
  if (!(key in args)) throw invalidArgs(key, operation, missingKey(operation, key));
  const value = args[key];
  if (typeof value !== "string")
    throw invalidArgs(key, operation, `invalid type: ${typeName(value)}, expected a string`);
  return value;
}

// Undefined stands for a missing value in JSON: the shell sees null.
const overJson = <T>(value: T): T => (value === undefined ? null : JSON.parse(JSON.stringify(value))) as T;

export class FakeBridge {
  calls: Call[] = [];
  /** The application's commands; a name without a responder is not found. */
  commands: Record<string, Responder>;
  /** The shell operations this build has; a granted one without a responder is not available. */
  plugins: Record<string, Responder>;
  /** Operations taken from the window's grant, to see how the page takes a refusal. */
  revoked = new Set<string>();
  /** How many holds the page has on itself (it keeps its window's page while hidden). */
  holds = 0;
  private listeners = new Map<number, string>();
  private nextListener = 1;

  constructor(commands: Record<string, Responder> = {}, plugins: Record<string, Responder> = {}) {
    this.commands = {
      get_token: () => null,
      set_token: () => null,
      clear_token: () => null,
      get_settings: () => ({ ...SETTINGS }),
      set_settings: () => null,
      get_preferences: () => initialPreferences(),
      list_microphones: () => [],
      set_preferences: () => null,
      open_login: () => null,
      pending_sign_in: () => false,
      confirm_sign_in: () => null,
      get_status: () => ({ state: "idle", message: "Idle — press the hotkey to record" }),
      start_recording: () => null,
      stop_and_transcribe: () => ({ text: "" }),
      cancel_recording: () => null,
      kept_recordings: () => [],
      recent_transcripts: () => [],
      clear_history: () => null,
      hotkey_status: () => hotkeyStatus(),
      api_get: ({ path }) => {
        if (path === "/v1/account") return structuredClone(ACCOUNT);
        throw `unexpected path ${String(path)}`;
      },
      ...commands,
    };
    // The operations every build has; the updater's come only with a configured updater.
    this.plugins = {
      "app.version": () => APP_VERSION,
      "event.listen": (args) => {
        const event = stringArg(args, "event.listen", "event");
        const id = this.nextListener++;
        this.listeners.set(id, event);
        return id;
      },
      "event.unlisten": (args) => {
        const event = stringArg(args, "event.unlisten", "event");
        const id = args.id;
        if (!Number.isInteger(id))
          throw invalidArgs(
            "id",
            "event.unlisten",
            id === undefined
              ? missingKey("event.unlisten", "id")
              : `invalid type: ${typeName(id)}, expected an integer`,
          );
        if (this.listeners.get(id as number) === event) this.listeners.delete(id as number);
        return null;
      },
      "opener.open_url": () => null,
      "process.restart": () => new Promise(() => {}),
      ...plugins,
    };
    const call = (kind: Call["kind"], name: string, args: Record<string, unknown> | undefined) => {
      const sent: Record<string, unknown> = args == null ? {} : overJson(args);
      this.calls.push({ kind, name, args: structuredClone(sent) });
      return this.answer(kind, name, sent).then(overJson, (error: unknown) => {
        throw typeof error === "string" ? error : String(error);
      });
    };
    window.__ORLUNE__ = {
      invoke: (name, args) => call("invoke", name, args),
      plugin: (name, args) => call("plugin", name, args),
      __event: () => {},
      hold: () => {
        this.holds += 1;
        let held = true;
        return () => {
          if (held) this.holds -= 1;
          held = false;
        };
      },
    };
  }

  private async answer(kind: Call["kind"], name: string, args: Record<string, unknown>): Promise<unknown> {
    if (kind === "invoke") {
      const responder = this.commands[name];
      if (!responder) throw commandNotFound(name);
      return await responder(args);
    }
    this.checkGrant(name, args);
    const responder = this.plugins[name];
    if (!responder) throw notAvailable(name);
    return await responder(args);
  }

  // The shell's permission check for the main window, scopes included.
  private checkGrant(operation: string, args: Record<string, unknown>): void {
    const group = operation.includes(".") ? `${operation.slice(0, operation.indexOf("."))}.*` : null;
    const granted = GRANTED.has(operation) || (group !== null && GRANTED.has(group));
    if (!granted || this.revoked.has(operation)) throw notAllowed(operation);
    const allow = SCOPES[operation];
    if (!allow) return;
    if (!("url" in args)) throw invalidArgs("url", operation, missingKey(operation, "url"));
    const url = args.url;
    if (typeof url !== "string")
      throw invalidArgs("url", operation, `invalid type: expected a string, got ${typeName(url)}`);
    if (!allow.some((pattern) => globMatches(pattern, url)))
      throw `${operation} not allowed: \`${url}\` matches none of the allowed URLs (${allow.join(", ")})`;
  }

  /** Whether the page currently holds a subscription to the event. */
  listening(event: string): boolean {
    return [...this.listeners.values()].includes(event);
  }

  /** Sends an event the way the shell does: once, and dropped when nobody listens. */
  emit(event: string, payload: unknown): void {
    if (this.listening(event)) window.__ORLUNE__!.__event!(event, overJson(payload));
  }

  callsTo(name: string): Call[] {
    return this.calls.filter((call) => call.name === name);
  }
}
