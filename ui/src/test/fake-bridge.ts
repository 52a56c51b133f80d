// A stand-in for the object the shell injects as window.__ORLUNE__: answers commands and
// shell operations from per-test responders, records every call, and delivers events only
// while the page holds a shell subscription for them, as the shell does.
import type { Account, Settings } from "../lib/types";

export type Responder = (args: Record<string, unknown>) => unknown;

export interface Call {
  kind: "invoke" | "plugin";
  name: string;
  args: Record<string, unknown>;
}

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

export class FakeBridge {
  calls: Call[] = [];
  commands: Record<string, Responder>;
  plugins: Record<string, Responder>;
  private listeners = new Map<number, string>();
  private nextListener = 1;

  constructor(commands: Record<string, Responder> = {}, plugins: Record<string, Responder> = {}) {
    this.commands = {
      get_token: () => null,
      set_token: () => null,
      clear_token: () => null,
      get_settings: () => ({ ...SETTINGS }),
      set_settings: () => null,
      open_login: () => null,
      start_recording: () => null,
      stop_and_transcribe: () => ({ text: "" }),
      cancel_recording: () => null,
      api_get: ({ path }) => {
        if (path === "/v1/account") return structuredClone(ACCOUNT);
        throw `unexpected path ${String(path)}`;
      },
      ...commands,
    };
    this.plugins = {
      "event.listen": ({ event }) => {
        const id = this.nextListener++;
        this.listeners.set(id, String(event));
        return id;
      },
      "event.unlisten": ({ id }) => {
        this.listeners.delete(Number(id));
        return null;
      },
      "app.version": () => "0.1.11",
      "updater.check": () => {
        throw "updater unavailable";
      },
      "process.restart": () => new Promise(() => {}),
      ...plugins,
    };
    const answer = (kind: Call["kind"], name: string, args: Record<string, unknown> = {}) => {
      this.calls.push({ kind, name, args: structuredClone(args) });
      return this.answer(kind, name, args);
    };
    window.__ORLUNE__ = {
      invoke: (name, args) => answer("invoke", name, args),
      plugin: (name, args) => answer("plugin", name, args),
      __event: () => {},
    };
  }

  private async answer(kind: Call["kind"], name: string, args: Record<string, unknown>): Promise<unknown> {
    const table = kind === "invoke" ? this.commands : this.plugins;
    const responder = table[name];
    if (!responder) throw kind === "invoke" ? `Command ${name} not found` : `${name} not allowed`;
    return await responder(args);
  }

  /** Whether the page currently holds a subscription to the event. */
  listening(event: string): boolean {
    return [...this.listeners.values()].includes(event);
  }

  /** Sends an event the way the shell does; dropped when nobody listens. */
  emit(event: string, payload: unknown): void {
    if (this.listening(event)) window.__ORLUNE__!.__event!(event, payload);
  }

  callsTo(name: string): Call[] {
    return this.calls.filter((call) => call.name === name);
  }
}
